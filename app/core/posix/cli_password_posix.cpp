// The handed password's descriptor on POSIX.
#include "app/core/cli_password.h"

#include "crypto/error.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quay::app {

// `id` is taken as a file descriptor. It is read one byte at a time up to a newline or the end of
// data. Unlike the console read, a line longer than `limit` throws instead of being cut. The
// descriptor is closed on every path, on success or failure.
std::string ReadHandedLine(long id, std::size_t limit) {
    const int fd = static_cast<int>(id);
    std::string line;
    auto fail = [&](const std::string& why) {
        ::close(fd);
        crypto::Cleanse(line);
        throw std::runtime_error(std::string(kHandedPasswordVariable) + ": " + why);
    };
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::strerror(errno));
        if (n == 0 || c == '\n') break;
        if (line.size() >= limit) fail("the password is too long");
        line.push_back(c);
    }
    ::close(fd);
    return line;
}

}  // namespace quay::app
