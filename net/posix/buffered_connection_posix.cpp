// POSIX implementation of the buffered control stream.
#include "net/buffered_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace quay::net {

// Fill waits for readability, then does one recv into the whole buffer and replaces its contents;
// callers reach it only when the buffer is used up.
bool BufferedConnection::Fill(int timeout_ms) {
    if (!connected_) return false;
    // A timeout or a failed wait leaves connected_ set, so WaitForInput reports no input yet
    // rather than end of stream.
    if (!WaitReadable(socket_.Fd(), timeout_ms)) return false;
    for (;;) {
        ssize_t n = ::recv(socket_.Fd(), buffer_.data(), buffer_.size(), 0);
        if (n > 0) {
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        // A signal is retried; zero bytes (the peer closed) or any other error marks the stream
        // gone for good.
        if (n < 0 && errno == EINTR) continue;
        connected_ = false;
        return false;
    }
}

void BufferedConnection::Write(std::string_view bytes, const WriteLimit& limit) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    // Each accepted byte restarts the stall clock, so stall_ms bounds the time without progress,
    // not the whole write.
    auto since = std::chrono::steady_clock::now();
    while (!bytes.empty()) {
        if (!connected_) throw SocketError(std::strerror(EPIPE), EPIPE);
        // Never blocks in send: the wait for room below is the one that is bounded.
        const ssize_t n = ::send(socket_.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            since = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int budget = WaitBudget(limit, since);
            pollfd p{socket_.Fd(), POLLOUT, 0};
            int r = 0;
            // A budget of 0 skips the poll and leaves r at 0, which is the timeout path.
            if (budget != 0) {
                do {
                    r = ::poll(&p, 1, budget);
                } while (r < 0 && errno == EINTR);
            }
            if (r > 0) continue;
            if (r == 0) {
                // SECURITY: a peer that stopped reading loses its connection, not our thread.
                connected_ = false;
                socket_.Shutdown();
                throw SocketError("Send timed out: the peer does not read", ETIMEDOUT);
            }
        }
        // A send of zero bytes is reported as EPIPE; a send error, or a poll failure (its errno),
        // ends the stream.
        const int err = n < 0 ? errno : EPIPE;
        connected_ = false;
        throw SocketError(std::strerror(err), err);
    }
}

}  // namespace quay::net
