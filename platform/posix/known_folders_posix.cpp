// Known folders from the XDG user-dirs file, with ~/Downloads and ~/Documents as fallback.
#include "platform/known_folders.h"

#include "platform/atomic_file.h"
#include "platform/limits.h"
#include "platform/posix/user_home.h"

#include <sstream>

namespace quay::platform {

std::string ParseUserDirs(const std::string& text, const std::string& key, const std::string& home) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const auto eq = line.find('=', start);
        if (eq == std::string::npos || line.substr(start, eq - start) != key) continue;
        std::string value = line.substr(eq + 1);
        // The file holds "$HOME/path" or "/absolute/path" in double quotes.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
        value = value.substr(1, value.size() - 2);
        std::string out;
        if (value.rfind("$HOME", 0) == 0) {
            out = home + value.substr(5);
        } else if (!value.empty() && value.front() == '/') {
            out = value;
        } else {
            return {};
        }
        // A backslash escapes the next character in this shell-like format.
        std::string unescaped;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\\' && i + 1 < out.size()) ++i;
            unescaped.push_back(out[i]);
        }
        while (unescaped.size() > 1 && unescaped.back() == '/') unescaped.pop_back();
        return unescaped;
    }
    return {};
}

std::string KnownFolder(TKnownFolder folder) {
    const std::string home = UserHome();
    if (home.empty()) return {};
    const std::string key = folder == TKnownFolder::kfDownloads ? "XDG_DOWNLOAD_DIR" : "XDG_DOCUMENTS_DIR";
    if (const auto text = ReadWholeFile(UserConfigHome() + "/user-dirs.dirs", limits::kUserDirsMaxFileSize)) {
        std::string found = ParseUserDirs(*text, key, home);
        // A dir set to the home folder itself means "disabled" for that entry.
        if (!found.empty() && found != home) return found;
    }
    return home + (folder == TKnownFolder::kfDownloads ? "/Downloads" : "/Documents");
}

}  // namespace quay::platform
