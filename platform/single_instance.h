// A per-user lock that says whether another copy of the program is running. The
// operating system releases it when the holder ends, even after a crash.
#pragma once

#include <string>

namespace quay::platform {

class SingleInstanceLock {
public:
    // `name` identifies the program, e.g. "Local\Morvane.QuayFTPServer.SingleInstance";
    // characters that cannot appear in a file name are dropped.
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when another holder of the same name exists. A lock that cannot be set up at
    // all counts as "not running", so a broken runtime folder never stops the program.
    bool AnotherInstanceRunning() const { return other_running_; }

private:
    int fd_ = -1;                              // the lock file (POSIX)
    [[maybe_unused]] void* handle_ = nullptr;  // the named mutex (Windows)
    bool other_running_ = false;
};

}  // namespace quay::platform
