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
        // The socket is non-blocking once written to (below); no byte yet is no input yet.
        if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return false;
        connected_ = false;
        return false;
    }
}

void BufferedConnection::Write(std::string_view bytes, const WriteLimit& limit) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    const SOCKET native = win32::Native(socket_.Fd());
    // Non-blocking, so that a send never waits inside the call: the wait for room below is
    // the one that is bounded.
    u_long on = 1;
    ::ioctlsocket(native, FIONBIO, &on);
    auto since = std::chrono::steady_clock::now();
    while (!bytes.empty()) {
        if (!connected_) throw SocketError(win32::ErrorText(WSAENOTCONN), WSAENOTCONN);
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const int n = ::send(native, bytes.data(), chunk, 0);
        if (n != SOCKET_ERROR) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            since = std::chrono::steady_clock::now();
            continue;
        }
        const int err = ::WSAGetLastError();
        if (err == WSAEINTR) continue;
        if (err == WSAEWOULDBLOCK) {
            const int budget = WaitBudget(limit, since);
            int r = 0;
            if (budget != 0) {
                fd_set w;
                FD_ZERO(&w);
                FD_SET(native, &w);
                timeval tv{budget / 1000, (budget % 1000) * 1000};
                r = ::select(0, nullptr, &w, nullptr, budget < 0 ? nullptr : &tv);
            }
            if (r > 0) continue;
            if (r == 0) {
                // SECURITY: a peer that stopped reading loses its connection, not our thread.
                connected_ = false;
                socket_.Shutdown();
                throw SocketError("Send timed out: the peer does not read", WSAETIMEDOUT);
            }
        }
        connected_ = false;
        throw SocketError(win32::ErrorText(err), err);
    }
}

}  // namespace quay::net
