// POSIX implementation of the buffered control stream.
#include "net/buffered_connection.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace quay::net {

bool BufferedConnection::Fill(int timeout_ms) {
    if (!connected_) return false;
    if (!WaitReadable(socket_.Fd(), timeout_ms)) return false;
    for (;;) {
        ssize_t n = ::recv(socket_.Fd(), buffer_.data(), buffer_.size(), 0);
        if (n > 0) {
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        connected_ = false;
        return false;
    }
}

void BufferedConnection::Write(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    while (!bytes.empty()) {
        ssize_t n = ::send(socket_.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            connected_ = false;
            throw SocketError(std::strerror(errno), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace quay::net
