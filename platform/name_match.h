// Wildcard patterns on file names, as the system's own shell reads them.
#pragma once

#include <string>

namespace quay::platform {

// True when `name` matches `pattern` ("*" any run, "?" one character); a leading "." of the
// name is matched only by a "." in the pattern, so "*" leaves hidden entries out.
bool NameMatches(const std::string& pattern, const std::string& name);

}  // namespace quay::platform
