// Environment variables on POSIX.
#include "platform/environment.h"

#include "platform/error.h"

#include <cstdlib>

namespace quay::platform {

// Returning nullopt for an unset variable keeps it apart from one set to an empty string.
std::optional<std::string> GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    // nullopt removes the variable. Otherwise the third argument 1 makes setenv replace any
    // existing value.
    const int rc = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    if (rc != 0) ThrowLastError("cannot set " + name);
}

}  // namespace quay::platform
