// SFTP path handling: canonical form and confinement to the home folder.
#include "ssh/sftp_paths.h"

#include "platform/path_rules.h"

namespace quay::ssh {

namespace {

bool IsSep(char c) { return platform::IsPathSeparator(c); }

constexpr char kSep = platform::kPathSeparator;

std::vector<std::string> SplitElements(std::string_view p) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || IsSep(p[i])) {
            out.emplace_back(p.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool Skippable(const std::string& e) { return platform::IsEmptyPathElement(e); }

// "//x" is only a network name on Windows; elsewhere it is "/x", as clients that join their
// paths onto a base of "/" send it.
#ifdef _WIN32
constexpr bool kRepeatedSeparatorIsRoot = false;
#else
constexpr bool kRepeatedSeparatorIsRoot = true;
#endif

}  // namespace

std::string RootPrefix(std::string_view p) {
    if (p == "~") return {'~', kSep};
    if (p.size() > 1) {
        if (platform::StartsWithDrive(p)) return {p[0], ':', kSep};
        if ((IsSep(p[0]) || p[0] == '~') && IsSep(p[1])) return {p[0], kSep};
    }
    return {};
}

std::string GetCanonicalPath(std::string_view p) {
    const std::string prefix = RootPrefix(p);
    std::string_view rest = p.substr(std::min(prefix.size(), p.size()));
    std::vector<std::string> kept;
    for (auto& e : SplitElements(rest)) {
        if (Skippable(e)) continue;
        if (e == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (!prefix.empty()) continue;
        }
        kept.push_back(std::move(e));
    }
    std::string out = prefix;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += kSep;
        out += kept[i];
    }
    return out;
}

bool ConfinePath(std::string_view path, std::vector<std::string>& elements) {
    elements.clear();
    if (path.find('\0') != std::string_view::npos) return false;
    const std::string prefix = RootPrefix(path);
    if (prefix == std::string{'~', kSep}) {
        path.remove_prefix(1);  // "~" and "~/x" are the home and a path below it
    } else if (!prefix.empty() && !(kRepeatedSeparatorIsRoot && IsSep(prefix[0]))) {
        return false;  // drive letters (and on Windows UNC starts) name other roots
    }
    for (auto& e : SplitElements(path)) {
        if (Skippable(e)) continue;
        if (e == "..") {
            // At the home ".." stays there, as at the root of a changed root.
            if (!elements.empty()) elements.pop_back();
            continue;
        }
        // SECURITY: the local file system may give some names another meaning (devices).
        if (!platform::PathElementAllowed(e)) return false;
        elements.push_back(std::move(e));
    }
    return true;
}

std::string LocalPath(const std::string& home, const std::vector<std::string>& elements) {
    std::string out = home;
    for (const auto& e : elements) {
        if (out.empty() || out.back() != '/') out += '/';
        out += e;
    }
    return out;
}

std::string VirtualPath(const std::vector<std::string>& elements) {
    if (elements.empty()) return "/";
    std::string out;
    for (const auto& e : elements) out += "/" + e;
    return out;
}

std::string ComposePath(std::string_view path, const std::vector<std::string>& compose) {
    std::string result = GetCanonicalPath(path);
    bool first = true;
    for (const auto& c : compose) {
        if (c.empty()) continue;
        if (!RootPrefix(c).empty() || IsSep(c[0])) {
            if (!first) break;
            result = GetCanonicalPath(c);
        } else {
            result += kSep + GetCanonicalPath(c);
        }
        first = false;
    }
    return result;
}

}  // namespace quay::ssh
