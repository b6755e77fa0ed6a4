// Single-instance lock: flock() on a file in the user's runtime folder.
#include "platform/single_instance.h"

#include "platform/posix/user_home.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace quay::platform {

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    // Only the part after a namespace prefix such as "Local\" names the file.
    const auto cut = name.find_last_of("\\/");
    std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
    std::erase(file, '\0');
    if (file.empty() || file == "." || file == "..") file = "quay-instance";
    // The temp folder is shared by all users, so the user id keeps the lock per user.
    const std::string path = UserRuntimeDir() + "/" + file + "." + std::to_string(::geteuid()) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        other_running_ = errno == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quay::platform
