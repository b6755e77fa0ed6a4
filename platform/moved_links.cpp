// Whether a move up would leave a link inside the moved entry leading out of the root.
#include <cerrno>
#include <utility>

#include "platform/beneath.h"
#include "platform/path_rules.h"

namespace quay::platform {

namespace {

std::string_view Parent(std::string_view rel) {
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    const auto slash = rel.find_last_of('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// The depth (number of elements) of the real folder holding `rel`, after every link on the
// way; -errno when it cannot be found.
long FolderDepth(const BeneathRoot& root, std::string_view rel) {
    std::string real;
    const int rc = root.RealPath(Parent(rel), real);
    if (rc != 0) return rc;
    long depth = 0;
    for (std::size_t i = 0; i < real.size(); ++i)
        if ((i == 0 || real[i - 1] == '/') && real[i] != '/') ++depth;
    return depth;
}

bool IsAbsoluteText(std::string_view text) {
    return !text.empty() && (IsPathSeparator(text[0]) || StartsWithDrive(text));
}

// True when relative link text, read in a folder `depth` elements below the root, climbs
// above the root.
bool ClimbsOut(long depth, std::string_view text) {
    if (text.empty() || IsAbsoluteText(text)) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsPathSeparator(text[end])) ++end;
        const std::string_view el = text.substr(start, end - start);
        if (el == "..") {
            if (depth == 0) return true;
            --depth;
        } else if (!IsEmptyPathElement(el)) {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool MoveLeadsLinksOut(const BeneathRoot& root, std::string_view from, std::string_view to, int& err) {
    err = 0;
    const long old_depth = FolderDepth(root, from);
    const long new_depth = FolderDepth(root, to);
    if (old_depth < 0 || new_depth < 0) {
        // A missing source or destination folder: the move itself reports it.
        return false;
    }
    if (new_depth >= old_depth) return false;
    struct stat st {};
    if (const int rc = root.Stat(from, st, false); rc != 0) return false;
    // Entries to look at: their path beneath the root and the depth of the folder that will
    // hold them after the move.
    std::vector<std::pair<std::string, long>> todo{{std::string(from), new_depth}};
    bool first = true;
    while (!todo.empty()) {
        auto [rel, depth] = std::move(todo.back());
        todo.pop_back();
        if (!first && root.Stat(rel, st, false) != 0) continue;  // gone meanwhile
        first = false;
        if (S_ISLNK(st.st_mode)) {
            std::string text;
            if (const int rc = root.ReadLink(rel, text); rc != 0) {
                err = rc;
                return true;
            }
            if (ClimbsOut(depth, text)) return true;
        } else if (S_ISDIR(st.st_mode)) {
            std::vector<BeneathEntry> entries;
            if (const int rc = root.ReadDir(rel, entries, false); rc != 0) {
                err = rc;
                return true;
            }
            for (auto& e : entries) {
                if (S_ISLNK(e.st.st_mode) || S_ISDIR(e.st.st_mode)) todo.emplace_back(rel + "/" + e.name, depth + 1);
            }
        }
    }
    return false;
}

}  // namespace quay::platform
