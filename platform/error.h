// The error every platform call throws: an operating-system failure with its message.
#pragma once

#include <stdexcept>
#include <string>

namespace quay::platform {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws PlatformError with "<what>: <text of errno>"; used right after a failed system call.
[[noreturn]] void ThrowLastError(const std::string& what);

}  // namespace quay::platform
