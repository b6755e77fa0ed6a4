// Normalisation and confinement of virtual paths.
#include "ftp/vfs/path_mapping.h"

#include "ftp/text_codec.h"
#include "platform/limits.h"
#include "platform/path_rules.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace quay::ftp::vfs {

namespace fs = std::filesystem;

// Each character must fit in one byte; those bytes are then decoded as UTF-8, and a replacement
// character means they were not UTF-8, so the text comes back as it was. Example: "Ã©" (U+00C3
// U+00A9) gives bytes C3 A9, decoded to "é".
std::string RepairPathText(const std::string& text) {
    const auto cps = CodePoints(text);
    std::string bytes;
    for (auto cp : cps) {
        if (cp > 0xFF) return text;
        bytes += static_cast<char>(cp);
    }
    // Empty text has nothing to repair.
    if (bytes.empty()) return text;
    std::string decoded;
    for (auto cp : CodePoints(bytes)) {
        if (cp == 0xFFFD) return text;  // not UTF-8; the system code page is UTF-8 too
        AppendUtf8(decoded, cp);
    }
    return decoded;
}

std::string NormalizeVirtualPath(const std::string& current, const std::string& requested) {
    if (requested.find(':') != std::string::npos || requested.find('\0') != std::string::npos) {
        throw EPathError(kInvalidVirtualPath);
    }
    std::string r = requested;
    // Any other separator the platform accepts becomes '/', so the split below sees one kind.
    for (char& c : r) {
        if (c != '/' && platform::IsPathSeparator(c)) c = '/';
    }
    std::string full;
    // An empty request means the current folder; a relative one is joined to it.
    if (r.empty()) full = current;
    else if (r[0] != '/') full = current.empty() ? "/" + r : current + "/" + r;
    else full = r;
    std::vector<std::string> stack;
    std::size_t i = 0;
    // The bound is <= so the part after the last slash is read too. Example: current "/a",
    // requested "../../b": the first ".." pops "a", the second finds an empty stack and is
    // dropped, giving "/b", never above the root.
    while (i <= full.size()) {
        auto j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        const std::string part = full.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!stack.empty()) stack.pop_back();
        } else {
            stack.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : stack) out += "/" + p;
    return out.empty() ? "/" : out;
}

namespace {

// The trailing slash makes prefix comparisons stop at a whole path element.
std::string WithSlash(std::string p) {
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

// Real path of `p`: the deepest existing ancestor resolved, the rest appended.
std::string RealPathOf(const std::string& p) {
    // canonical fails for a path that does not exist yet (a new upload), so names are taken off
    // the end until an ancestor resolves, then put back in order.
    fs::path path(p);
    std::vector<fs::path> tail;
    while (true) {
        std::error_code ec;
        fs::path real = fs::canonical(path, ec);
        if (!ec) {
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) real /= *it;
            return real.lexically_normal().generic_string();
        }
        // Nothing left that resolves: the text is returned as given.
        if (!path.has_relative_path() || path == path.parent_path()) return p;
        tail.push_back(path.filename());
        path = path.parent_path();
    }
}

}  // namespace

PathMapper::PathMapper(const std::string& root, std::string diag_log_folder)
    : root_(WithSlash(fs::path(root).lexically_normal().generic_string())),
      real_root_(WithSlash(RealPathOf(root_))),
      diag_(diag_log_folder.empty() ? nullptr : std::make_shared<DiagPathLog>(std::move(diag_log_folder))) {}

bool PathMapper::IsRoot(const std::string& local) const { return WithSlash(local) == root_; }

std::string PathMapper::MapVirtualPath(const std::string& virtual_path) const {
    const std::string& t = virtual_path;
    if (t.find(':') != std::string::npos || t.find('\0') != std::string::npos) throw EPathError(kInvalidVirtualPath);
    std::string p = t;
    for (char& c : p) {
        if (c != '/' && platform::IsPathSeparator(c)) c = '/';
    }
    // Leading slashes are removed so that joining with root_ cannot start a new absolute path.
    p.erase(0, p.find_first_not_of('/') == std::string::npos ? p.size() : p.find_first_not_of('/'));
    std::string candidate = p.empty() ? root_ : fs::path(root_ + p).lexically_normal().generic_string();
    // SECURITY: the comparison includes the separator, so "/share2" is not inside "/share".
    bool inside = WithSlash(candidate).compare(0, root_.size(), root_) == 0;
    // Only a path below the root gets the symbolic-link check; the root itself passes on its text.
    if (inside && !p.empty()) {
        // SECURITY: symbolic links must not lead out of the root either.
        inside = WithSlash(RealPathOf(candidate)).compare(0, real_root_.size(), real_root_) == 0;
    }
    if (!inside) {
        Diagnose(virtual_path, t, p, candidate);
        throw EPathError(kPathOutsideRoot);
    }
    // Example: "/share/a/" becomes "/share/a", while the root keeps its slash.
    if (candidate.size() > 1 && candidate.back() == '/' && candidate != root_) candidate.pop_back();
    return candidate;
}

void PathMapper::Diagnose(const std::string& raw, const std::string& repaired, const std::string& rel,
                          const std::string& candidate) const {
    // Without a diagnostics folder a refusal leaves no trace here.
    if (!diag_) return;
    // Client text is cut short and cleaned of control characters: it cannot forge lines
    // nor make one refusal cost more than a line.
    const std::size_t max = limits::kFtpDiagFieldMax;
    diag_->Write("raw=" + DiagField(raw, max) + " V=" + DiagField(repaired, max) + " P=" + DiagField(rel, max) +
                 " Cand=" + DiagField(candidate, max) + " Root=" + root_);
}

}  // namespace quay::ftp::vfs
