// Resolution of client path arguments against the current folder.
#include "ftp/path_resolve.h"

#include "platform/path_rules.h"

namespace quay::ftp {

// Joins `text` to `current` and walks the result one character at a time, keeping one "/" per run
// of separators and dropping the last component at each whole "..". For example, "/a/b" with
// "../c" becomes "/a/b/../c", which becomes "/a/c".
std::string ResolvePath(const std::string& current, std::string text) {
    for (char& c : text) {
        if (c != '/' && platform::IsPathSeparator(c)) c = '/';
    }
    // An absolute path is returned without collapsing separators or resolving "..".
    if (!text.empty() && text[0] == '/') return text;
    std::string combined = current;
    if (combined.empty() || combined.back() != '/') combined += '/';
    combined += text;
    std::string result;
    const std::size_t n = combined.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = combined[i];
        if (c == '/') {
            if (i == 0) result = "/";
            else if (result.empty() || result.back() != '/') result += '/';
        } else if (c == '.' && !result.empty() && result.back() == '/' && i + 1 < n && combined[i + 1] == '.' &&
                   (i + 2 == n || combined[i + 2] == '/')) {
            // At a ".." the trailing "/" is dropped and everything after the previous "/" is
            // erased, so "/a/b/" becomes "/a/". At the root the result becomes empty, and the next
            // "/" restarts it. The `++i` skips the second dot.
            result.pop_back();
            const auto slash = result.find_last_of('/');
            result.erase(slash == std::string::npos ? 0 : slash + 1);
            ++i;
        } else {
            result += c;
        }
    }
    // Removes the "/" added by the join when `text` did not end in one. An empty `text` keeps it,
    // so "/a" with "" gives "/a/".
    if (result.size() > 1 && result.back() == '/' && !text.empty() && text.back() != '/') result.pop_back();
    return result;
}

std::string StripOneTrailingSeparator(std::string text) {
    if (!text.empty() && platform::IsPathSeparator(text.back())) text.pop_back();
    // A lone separator becomes empty and is returned as "/".
    return text.empty() ? "/" : text;
}

std::string ChangeDirArgument(const std::string& current, std::string text) {
    text = StripOneTrailingSeparator(std::move(text));
    std::string dir;
    // ".." is passed on as "..\\" without being resolved against `current`.
    if (text == "..") dir = "..\\";
    else if (text == ".") dir = current;
    else dir = ResolvePath(current, text);
    std::string out;
    for (char c : dir) {
        const bool sep = platform::IsPathSeparator(c);
        if (sep && !out.empty() && platform::IsPathSeparator(out.back())) {
            // "//", "/\" and "\/" collapse to "/", "\\" to "\".
            if (!(out.back() == '\\' && c == '\\')) out.back() = '/';
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace quay::ftp
