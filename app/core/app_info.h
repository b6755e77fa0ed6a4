// Version text and default shared folder of the server (no Qt).
#pragma once

#include <string>

namespace quay::app {

// "major.minor.release.build" of the running program.
std::string GetAppVersion();

// The folder both services share at start: "FTP Server/" under the user's Downloads
// folder, or under Documents when Downloads is unknown or missing.
std::string GetDefaultRoot();

// The rule of GetDefaultRoot on given folders (empty = unknown).
std::string DefaultRootFrom(const std::string& downloads, const std::string& documents);

}  // namespace quay::app
