// The process's environment variables, read and changed in the system's own encoding
// (UTF-8 here; UTF-16 underneath on Windows).
#pragma once

#include <optional>
#include <string>

namespace quay::platform {

// Value of the variable, or nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// Sets the variable, or removes it with nullopt. Not thread-safe against concurrent
// readers of the environment; for start-up and tests. Throws PlatformError.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace quay::platform
