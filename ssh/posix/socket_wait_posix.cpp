// poll()-based waits on a socket: for input, and for room to send.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "ssh/socket_wait.h"

namespace quay::ssh {

// Returns true when poll reports any event: input, or a hang-up or error that poll reports on its
// own, which the caller's next read then meets. A timeout or a failed poll gives false. A signal
// (EINTR) restarts the wait with the full timeout_ms again.
bool WaitReadable(int native_socket, int timeout_ms) {
    pollfd p{native_socket, POLLIN, 0};
    while (true) {
        const int rc = ::poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

bool SendAllWithin(int native_socket, const std::uint8_t* data, std::size_t size, int timeout_ms) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeout_ms);
    while (size > 0) {
        // Never blocking in send itself: the wait for room is the bounded poll below.
        const ssize_t n = ::send(native_socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        // The deadline is fixed once, so the whole send, across partial sends and waits, is
        // bounded by timeout_ms. A poll that times out just loops back: send meets EAGAIN again,
        // left is now at most 0, and false is returned. For example, with 100 ms and a full
        // socket, the first poll waits up to 100 ms and the second pass gives up.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{native_socket, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
    return true;
}

// Never waits. It returns the bytes the kernel took before its buffer filled, possibly 0, or -1 on
// any other error. For example, with 10 bytes where the kernel takes 6 and then reports EAGAIN, it
// returns 6.
long SendNow(int native_socket, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(native_socket, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return -1;
    }
    return static_cast<long>(done);
}

}  // namespace quay::ssh
