// The data connection's I/O on POSIX sockets: send/recv with MSG_NOSIGNAL, sendfile for
// files the kernel can copy, poll for the combined wait.
#include "ftp/data_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <cerrno>

namespace quay::ftp {

namespace {

// Maps one call's return value and errno; `again` is true when it should be retried.
IoResult Classify(ssize_t n, bool& again, IoStatus on_zero) {
    again = false;
    if (n > 0) return {IoStatus::kMoved, static_cast<std::size_t>(n)};
    if (n == 0) return {on_zero, 0};
    if (errno == EINTR) {
        again = true;
        return {};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock, 0};
    return {IoStatus::kFailed, 0};
}

template <class Call>
IoResult Retry(IoStatus on_zero, Call call) {
    for (;;) {
        bool again = false;
        const IoResult r = Classify(call(), again, on_zero);
        if (!again) return r;
    }
}

}  // namespace

void MakeNonBlocking(const net::Socket& data) { ::fcntl(data.Fd(), F_SETFL, ::fcntl(data.Fd(), F_GETFL) | O_NONBLOCK); }

IoResult SendSome(const net::Socket& data, const char* bytes, std::size_t size) {
    // A send that takes nothing of a non-empty buffer means the connection is unusable.
    return Retry(IoStatus::kFailed, [&] { return ::send(data.Fd(), bytes, size, MSG_NOSIGNAL); });
}

IoResult ReceiveSome(const net::Socket& data, char* buf, std::size_t size) {
    return Retry(IoStatus::kEnd, [&] { return ::recv(data.Fd(), buf, size, 0); });
}

IoResult SendFileSome(const net::Socket& data, int file, std::int64_t offset, std::size_t size) {
    return Retry(IoStatus::kEnd, [&] {
        off_t off = static_cast<off_t>(offset);
        return ::sendfile(data.Fd(), file, &off, size);
    });
}

Readiness WaitDataOrControl(const net::Socket& data, DataDirection dir, int control_fd, int timeout_ms) {
    const short want = dir == DataDirection::kOut ? POLLOUT : POLLIN;
    pollfd p[2] = {{data.Fd(), want, 0}, {control_fd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 2, timeout_ms);
    } while (r < 0 && errno == EINTR);
    Readiness out;
    if (r <= 0) return out;
    out.ok = true;
    out.data = (p[0].revents & want) != 0;
    out.data_closed = (p[0].revents & (POLLERR | POLLHUP)) != 0;
    out.control = p[1].revents != 0;
    return out;
}

}  // namespace quay::ftp
