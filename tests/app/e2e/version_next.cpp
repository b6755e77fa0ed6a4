// The version of the "next release" build of the scripted server: one build above this
// build's own.
#include "platform/version.h"

namespace quay::platform {

FileVersion ProgramVersion() {
    return {QUAY_VERSION_MAJOR, QUAY_VERSION_MINOR, QUAY_VERSION_PATCH, QUAY_VERSION_BUILD + 1};
}

std::string ToString(const FileVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) + "." +
           std::to_string(v.build);
}

}  // namespace quay::platform
