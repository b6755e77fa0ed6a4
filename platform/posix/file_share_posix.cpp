// File identity on POSIX: device and inode.
#include "platform/file_share.h"

#include <sys/stat.h>

namespace quay::platform {

bool FileIdentity(int fd, unsigned long long& device, unsigned long long& file) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    device = static_cast<unsigned long long>(st.st_dev);
    file = static_cast<unsigned long long>(st.st_ino);
    return true;
}

}  // namespace quay::platform
