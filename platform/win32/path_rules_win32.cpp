// Windows refuses device names and ":" in client path elements.
#include "platform/path_rules.h"

namespace quay::platform {

bool PathElementAllowed(std::string_view element) {
    // SECURITY: "CON" or "nul.txt" would open a device rather than a file, and ":" would
    // name a drive or an alternate data stream.
    return element.find(':') == std::string_view::npos && !IsWindowsReservedName(element);
}

}  // namespace quay::platform
