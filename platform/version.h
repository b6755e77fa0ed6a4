// The four-part file version both programs report, compiled in from the build.
#pragma once

#include <string>

namespace quay::platform {

struct FileVersion {
    unsigned major, minor, release, build;
};

// Version of the running program ("major.minor.release.build" as text via ToString).
FileVersion ProgramVersion();
std::string ToString(const FileVersion& v);

}  // namespace quay::platform
