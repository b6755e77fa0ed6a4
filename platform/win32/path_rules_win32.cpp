// Windows refuses client path elements that its file system would read differently from
// the text the path check confined.
#include "platform/path_rules.h"

namespace quay::platform {

bool PathElementAllowed(std::string_view element) {
    if (element == "." || element == "..") return true;  // the path check resolves these itself
    if (element.empty()) return false;
    for (char ch : element) {
        const auto c = static_cast<unsigned char>(ch);
        // SECURITY: '\' is a separator here ("..\x" would climb out), ':' names a drive or an
        // alternate data stream, and the rest are wildcards or characters no name may hold.
        if (c < 0x20 || ch == '\\' || ch == ':' || ch == '*' || ch == '?' || ch == '"' || ch == '<' || ch == '>' ||
            ch == '|')
            return false;
    }
    // SECURITY: Windows strips trailing dots and spaces, so ".. " or "..." would name the
    // parent or the folder itself, and "a." another file than the one checked.
    if (element.back() == '.' || element.back() == ' ') return false;
    // "CON" or "nul.txt" would open a device rather than a file.
    return !IsWindowsReservedName(element);
}

bool FileNamesAreBytes() { return false; }

}  // namespace quay::platform
