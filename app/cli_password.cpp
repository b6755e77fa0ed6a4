// Reading the handed master password.
#include "app/cli_password.h"

#include "crypto/error.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace quay::app {

namespace {

// Guards the handed password and its flag, which SetHandedPassword and TakeHandedPassword share.
std::mutex g_mutex;
std::string g_password;
bool g_set = false;

// Strips spaces, tabs and line breaks at both ends; input made only of these gives an empty
// string.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// One line from `fd`, at most `limit` bytes; the descriptor is closed afterwards.
std::string ReadLine(int fd, std::size_t limit) {
    // Reads one byte at a time, so nothing past the line break is taken from the descriptor.
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            crypto::Cleanse(line);
            throw std::runtime_error(std::string(kHandedPasswordVariable) + ": " + std::strerror(err));
        }
        // End of input or the line break ends the line, and the break itself is not kept.
        if (n == 0 || c == '\n') break;
        // Checked before appending, so up to `limit` bytes are accepted. With 1024, a 1024-byte
        // line passes, and byte 1025 throws after the partial line is cleansed.
        if (line.size() >= limit) {
            ::close(fd);
            crypto::Cleanse(line);
            throw std::runtime_error(std::string(kHandedPasswordVariable) + ": the password is too long");
        }
        line.push_back(c);
    }
    ::close(fd);
    return line;
}

}  // namespace

void SetHandedPassword(const std::string& password) {
    std::lock_guard lock(g_mutex);
    crypto::Cleanse(g_password);
    g_password = Trim(password);
    g_set = true;
}

bool TakeHandedPassword(std::string& password) {
    std::lock_guard lock(g_mutex);
    // A password set by SetHandedPassword wins over the descriptor and is given out once, then
    // cleansed.
    if (g_set) {
        password = g_password;
        crypto::Cleanse(g_password);
        g_set = false;
        return true;
    }
    const char* value = std::getenv(kHandedPasswordVariable);
    if (value == nullptr || *value == '\0') return false;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    ::unsetenv(kHandedPasswordVariable);
    // The whole value must be a decimal number from 0 to 1 << 20. For "3x", end stops on 'x' and
    // the call throws.
    if (end == nullptr || *end != '\0' || fd < 0 || fd > 1 << 20)
        throw std::runtime_error(std::string(kHandedPasswordVariable) + " names no file descriptor");
    std::string line = ReadLine(static_cast<int>(fd), kMaxHandedPasswordBytes);
    password = Trim(line);
    crypto::Cleanse(line);
    return true;
}

}  // namespace quay::app
