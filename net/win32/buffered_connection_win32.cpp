// Winsock implementation of the buffered control stream.
#include "net/buffered_connection.h"
#include "net/win32/winsock.h"

namespace quay::net {

bool BufferedConnection::Fill(int timeout_ms) {
    if (!connected_) return false;
    if (!WaitReadable(socket_.Fd(), timeout_ms)) return false;
    for (;;) {
        const int n = ::recv(win32::Native(socket_.Fd()), reinterpret_cast<char*>(buffer_.data()),
                             static_cast<int>(buffer_.size()), 0);
        if (n > 0) {
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && ::WSAGetLastError() == WSAEINTR) continue;
        connected_ = false;
        return false;
    }
}

void BufferedConnection::Write(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const int n = ::send(win32::Native(socket_.Fd()), bytes.data(), chunk, 0);
        if (n == SOCKET_ERROR) {
            const int err = ::WSAGetLastError();
            if (err == WSAEINTR) continue;
            if (err == WSAEWOULDBLOCK) {
                // A socket another call left non-blocking: wait for room rather than fail.
                fd_set w;
                FD_ZERO(&w);
                FD_SET(win32::Native(socket_.Fd()), &w);
                ::select(0, nullptr, &w, nullptr, nullptr);
                continue;
            }
            connected_ = false;
            throw SocketError(win32::ErrorText(err), err);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace quay::net
