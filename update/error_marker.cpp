// The error marker an earlier update run may leave in the update folder: read once,
// bounded, never through a link, and deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/limits.h"
#include "update/update_info.h"

namespace quay::update {

std::string TakeUpdateErrorMarker(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) < 0) return {};  // no update ever ran
    std::string error;
    // SECURITY: a folder someone else controls could feed us any text; leave it alone.
    if (!PrepareUpdateFolder(folder, error)) return {};
    const std::string path = (std::filesystem::path(folder) / kErrorMarkerName).string();
    if (lstat(path.c_str(), &st) < 0) return {};
    std::string bytes;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limits::kUpdateErrorMarkerMaxBytes) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        // The file checked above must be the one opened, and still small.
        if (fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev &&
            opened.st_ino == st.st_ino) {
            char buf[4096];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    bytes.clear();  // a read error gives no text
                    break;
                }
                if (n == 0) break;
                bytes.append(buf, static_cast<std::size_t>(n));
                if (bytes.size() > limits::kUpdateErrorMarkerMaxBytes) {
                    bytes.clear();
                    break;
                }
            }
        }
        if (fd >= 0) close(fd);
    }
    unlink(path.c_str());
    return DecodeMarkerText(bytes);
}

}  // namespace quay::update
