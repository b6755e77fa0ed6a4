// Windows device-name test, shared by every system, and the splitting of client paths.
#include "platform/path_rules.h"

#include <array>

namespace quay::platform {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameUpper(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != upper[i]) return false;
    return true;
}

}  // namespace

bool IsWindowsReservedName(std::string_view element) {
    // Windows drops trailing dots and spaces, then looks only at the part before the first
    // dot ("nul.txt" is the device), and ignores spaces between the name and that dot.
    while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
    std::string_view base = element.substr(0, element.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);

    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto name : kPlain)
        if (SameUpper(base, name)) return true;
    if (base.size() == 4 && base[3] >= '0' && base[3] <= '9')
        return SameUpper(base.substr(0, 3), "COM") || SameUpper(base.substr(0, 3), "LPT");
    return false;
}

#ifdef _WIN32
bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
bool IsEmptyPathElement(std::string_view element) { return element.empty() || element == "." || element == " "; }
bool StartsWithDrive(std::string_view path) { return path.size() > 1 && path[1] == ':'; }
#else
bool IsPathSeparator(char c) { return c == '/'; }
bool IsEmptyPathElement(std::string_view element) { return element.empty() || element == "."; }
bool StartsWithDrive(std::string_view path) {
    return path.size() > 1 && path[1] == ':' && (path.size() == 2 || path[2] == '/');
}
#endif

}  // namespace quay::platform
