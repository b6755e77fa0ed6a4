/*
 * Builds the program's four-part version from the compiled-in QUAY_VERSION_* values and formats it
 * as dotted decimal text.
 */
#include "platform/version.h"

namespace quay::platform {

FileVersion ProgramVersion() {
    return {QUAY_VERSION_MAJOR, QUAY_VERSION_MINOR, QUAY_VERSION_PATCH, QUAY_VERSION_BUILD};
}

std::string ToString(const FileVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) + "." +
           std::to_string(v.build);
}

}  // namespace quay::platform
