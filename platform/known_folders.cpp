// The user-dirs file format, read on every system (tests and fuzzing run it anywhere).
#include "platform/known_folders.h"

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

}  // namespace quay::platform
