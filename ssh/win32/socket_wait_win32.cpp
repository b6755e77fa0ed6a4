// select()-based waits on a Winsock socket: for input, and for room to send.
#include "net/win32/winsock.h"
#include "ssh/socket_wait.h"

#include <chrono>

namespace quay::ssh {

namespace {

using net::win32::Native;

// Puts only this socket in the read set or the write set of select(), whose first argument Winsock
// ignores. It returns true only when select() reports the socket ready; a timeout and an error
// both give false. A negative timeout_ms passes no timeval, so the wait has no limit.
bool WaitFor(int native_socket, bool write, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Native(native_socket), &set);
    // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv) > 0;
}

// Winsock has no per-call "don't wait" flag: the socket itself is made non-blocking. Reads
// elsewhere first wait for input, so they are not affected.
int SendSome(int native_socket, const std::uint8_t* data, std::size_t size) {
    net::win32::SetNonBlocking(native_socket, true);
    // Caps one call at 2^30 bytes so the length fits the int that send() takes: 3 GiB goes out at
    // most 1 GiB per call.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    return ::send(Native(native_socket), reinterpret_cast<const char*>(data), chunk, 0);
}

}  // namespace

bool WaitReadable(int native_socket, int timeout_ms) { return WaitFor(native_socket, false, timeout_ms); }

bool SendAllWithin(int native_socket, const std::uint8_t* data, std::size_t size, int timeout_ms) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeout_ms);
    while (size > 0) {
        const int n = SendSome(native_socket, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        // A zero return, or any error other than would-block, ends with false; bytes already sent
        // stay sent.
        if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        // The result is ignored: the loop tries send() again and checks the deadline again. A
        // negative timeout_ms puts the deadline in the past, so the first would-block returns
        // false.
        WaitFor(native_socket, true, static_cast<int>(left));
    }
    return true;
}

long SendNow(int native_socket, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const int n = SendSome(native_socket, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Would-block ends the loop and returns the count sent so far, which may be 0; any other
        // failure returns -1.
        if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) break;
        return -1;
    }
    return static_cast<long>(done);
}

}  // namespace quay::ssh
