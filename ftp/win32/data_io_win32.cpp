// The data connection's I/O on Winsock: non-blocking send/recv, files sent by reading them
// into a buffer (a file-to-socket copy by the system would block in one call with no way to
// watch the control connection), select for the combined wait.
#include "ftp/data_io.h"
#include "net/win32/winsock.h"

#include <windows.h>

#include <io.h>
#include <vector>

namespace quay::ftp {

namespace {

using net::win32::Native;

IoResult Classify(int n, IoStatus on_zero) {
    if (n > 0) return {IoStatus::kMoved, static_cast<std::size_t>(n)};
    if (n == 0) return {on_zero, 0};
    return {::WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::kWouldBlock : IoStatus::kFailed, 0};
}

template <class Call>
IoResult Retry(IoStatus on_zero, Call call) {
    for (;;) {
        const int n = call();
        if (n < 0 && ::WSAGetLastError() == WSAEINTR) continue;
        return Classify(n, on_zero);
    }
}

int Clamp(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

void MakeNonBlocking(const net::Socket& data) { net::win32::SetNonBlocking(data.Fd(), true); }

IoResult SendSome(const net::Socket& data, const char* bytes, std::size_t size) {
    // A send that takes nothing of a non-empty buffer means the connection is unusable.
    return Retry(IoStatus::kFailed, [&] { return ::send(Native(data.Fd()), bytes, Clamp(size), 0); });
}

IoResult ReceiveSome(const net::Socket& data, char* buf, std::size_t size) {
    return Retry(IoStatus::kEnd, [&] { return ::recv(Native(data.Fd()), buf, Clamp(size), 0); });
}

IoResult SendFileSome(const net::Socket& data, int file, std::int64_t offset, std::size_t size) {
    // What the socket does not take now is read again from the file on the next call.
    thread_local std::vector<char> buf(256 * 1024);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, buf.size()));
    if (!::ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(file)), buf.data(), want, &got, &at)) {
        return {::GetLastError() == ERROR_HANDLE_EOF ? IoStatus::kEnd : IoStatus::kFailed, 0};
    }
    if (got == 0) return {IoStatus::kEnd, 0};
    return SendSome(data, buf.data(), got);
}

Readiness WaitDataOrControl(const net::Socket& data, DataDirection dir, int control_fd, int timeout_ms) {
    fd_set io, control, failed;
    FD_ZERO(&io);
    FD_ZERO(&control);
    FD_ZERO(&failed);
    const SOCKET s = Native(data.Fd());
    FD_SET(s, &io);
    FD_SET(s, &failed);
    if (control_fd >= 0) FD_SET(Native(control_fd), &control);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // One select takes the data socket in the wanted set and the control socket for input.
    fd_set* reads = dir == DataDirection::kIn ? &io : &control;
    if (dir == DataDirection::kIn && control_fd >= 0) FD_SET(Native(control_fd), &io);
    const int r =
        ::select(0, reads, dir == DataDirection::kOut ? &io : nullptr, &failed, timeout_ms < 0 ? nullptr : &tv);
    Readiness out;
    if (r <= 0) return out;
    out.ok = true;
    if (dir == DataDirection::kIn) {
        out.data = FD_ISSET(s, &io) != 0;
        out.control = control_fd >= 0 && FD_ISSET(Native(control_fd), &io) != 0;
    } else {
        out.data = FD_ISSET(s, &io) != 0;
        out.control = control_fd >= 0 && FD_ISSET(Native(control_fd), &control) != 0;
    }
    out.data_closed = FD_ISSET(s, &failed) != 0;
    return out;
}

}  // namespace quay::ftp
