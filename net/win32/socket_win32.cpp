// Winsock implementation of the socket layer.
#include "net/sockaddr.h"
#include "net/win32/winsock.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace quay::net {

namespace win32 {

void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (int err = ::WSAStartup(MAKEWORD(2, 2), &data)) throw SocketError(ErrorText(err), err);
    });
}

std::string ErrorText(int code) {
    char* text = nullptr;
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n && text ? std::string(text, n) : std::string("Socket error");
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    // The code stays in the text: callers tell "port taken" and "access denied" apart by it.
    return out + " (" + std::to_string(code) + ")";
}

}  // namespace win32

namespace {

using detail::Family;
using detail::FromSockaddr;
using detail::MakeAddress;

using win32::Native;

// Callers test the portable code for "try again later"; every other failure keeps the
// Winsock code, which is also in the text.
int PortableCode(int wsa) { return wsa == WSAEWOULDBLOCK ? EWOULDBLOCK : wsa; }

[[noreturn]] void ThrowWsa(int err) { throw SocketError(win32::ErrorText(err), PortableCode(err)); }

Socket NewSocket(IpVersion version) {
    win32::StartWinsock();
    // Not inheritable: a started process must not keep a client's connection open.
    SOCKET s = ::WSASocketW(Family(version), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) ThrowWsa(::WSAGetLastError());
    return Socket(win32::FromNative(s));
}

int TryBind(const Socket& s, const std::string& address, std::uint16_t port, IpVersion version) {
    sockaddr_storage ss;
    const int len = MakeAddress(address, port, version, ss);
    return ::bind(Native(s.Fd()), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : ::WSAGetLastError();
}

Socket NewListeningSocket(IpVersion version) {
    Socket s = NewSocket(version);
    // SECURITY: on Windows address reuse would let another socket bind the same port and take
    // our connections; exclusive use forbids that (ports in TIME_WAIT still bind here).
    BOOL one = TRUE;
    ::setsockopt(Native(s.Fd()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (version == IpVersion::v6) {
        // Without v6-only the IPv6 wildcard also takes the IPv4 port and the IPv4 bind fails.
        ::setsockopt(Native(s.Fd()), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
    }
    return s;
}

}  // namespace

void Socket::Close() {
    if (fd_ >= 0) {
        ::closesocket(Native(fd_));
        fd_ = -1;
    }
}

void Socket::Shutdown() const {
    if (fd_ >= 0) ::shutdown(Native(fd_), SD_BOTH);
}

Socket ListenOn(const std::string& address, std::uint16_t port, IpVersion version, int backlog) {
    Socket s = NewListeningSocket(version);
    if (int err = TryBind(s, address, port, version)) ThrowWsa(err);
    if (::listen(Native(s.Fd()), backlog) != 0) ThrowWsa(::WSAGetLastError());
    // Non-blocking, so a connection that vanished between the wait and accept cannot stall us.
    win32::SetNonBlocking(s.Fd(), true);
    return s;
}

Socket ListenOnRange(const std::string& address, std::uint16_t low, std::uint16_t high, IpVersion version,
                     int backlog) {
    for (int port = high; port >= low && port > 0; --port) {
        Socket s = NewListeningSocket(version);
        if (TryBind(s, address, static_cast<std::uint16_t>(port), version) != 0) continue;
        if (::listen(Native(s.Fd()), backlog) != 0) continue;
        win32::SetNonBlocking(s.Fd(), true);
        return s;
    }
    throw SocketError("Can not bind in port range (" + std::to_string(low) + " - " + std::to_string(high) + ")",
                      WSAEADDRINUSE);
}

Socket Accept(const Socket& listener, Endpoint& peer) {
    for (;;) {
        sockaddr_storage ss{};
        int len = sizeof ss;
        SOCKET s = ::accept(Native(listener.Fd()), reinterpret_cast<sockaddr*>(&ss), &len);
        if (s != INVALID_SOCKET) {
            Socket accepted(win32::FromNative(s));
            // An accepted socket inherits the listener's non-blocking mode; callers expect
            // blocking calls, as accept gives them elsewhere.
            win32::SetNonBlocking(accepted.Fd(), false);
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            // Urgent data (a Telnet synch sent with TCP urgent) stays in the byte stream.
            BOOL one = TRUE;
            ::setsockopt(s, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&one), sizeof one);
            peer = FromSockaddr(ss);
            return accepted;
        }
        const int err = ::WSAGetLastError();
        if (err == WSAEINTR || err == WSAECONNRESET || err == WSAECONNABORTED) continue;
        ThrowWsa(err);
    }
}

void SetNoDelay(const Socket& s) {
    BOOL one = TRUE;
    ::setsockopt(Native(s.Fd()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

Socket ConnectFrom(const std::string& local_address, std::uint16_t local_port, const std::string& address,
                   std::uint16_t port, IpVersion version, int timeout_ms) {
    sockaddr_storage remote;
    const int rlen = MakeAddress(address, port, version, remote);
    Socket s = NewSocket(version);
    // Several sessions may connect out from the same local data port at once.
    BOOL one = TRUE;
    ::setsockopt(Native(s.Fd()), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    if (TryBind(s, local_address, local_port, version) != 0 && local_port != 0) {
        s = NewSocket(version);
        if (int err = TryBind(s, local_address, 0, version)) ThrowWsa(err);
    }
    win32::SetNonBlocking(s.Fd(), true);
    if (::connect(Native(s.Fd()), reinterpret_cast<sockaddr*>(&remote), rlen) != 0) {
        const int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK) ThrowWsa(err);
        fd_set w, e;
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(Native(s.Fd()), &w);
        FD_SET(Native(s.Fd()), &e);  // a refused connect shows up in the exception set
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        const int r = ::select(0, nullptr, &w, &e, timeout_ms < 0 ? nullptr : &tv);
        if (r == 0) throw SocketError("Connection timed out", WSAETIMEDOUT);
        if (r < 0) ThrowWsa(::WSAGetLastError());
        int so_error = 0;
        int elen = sizeof so_error;
        ::getsockopt(Native(s.Fd()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &elen);
        if (so_error == 0 && FD_ISSET(Native(s.Fd()), &e)) so_error = WSAECONNREFUSED;
        if (so_error != 0) ThrowWsa(so_error);
    }
    win32::SetNonBlocking(s.Fd(), false);
    return s;
}

Endpoint LocalEndpoint(int fd) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(Native(fd), reinterpret_cast<sockaddr*>(&ss), &len) != 0) ThrowWsa(::WSAGetLastError());
    return FromSockaddr(ss);
}

Endpoint PeerEndpoint(int fd) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getpeername(Native(fd), reinterpret_cast<sockaddr*>(&ss), &len) != 0) ThrowWsa(::WSAGetLastError());
    return FromSockaddr(ss);
}

bool IpVersionSupported(IpVersion version) {
    win32::StartWinsock();
    SOCKET s = ::socket(Family(version), SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    ::closesocket(s);
    return true;
}

// Winsock raises no signal for a write to a reset connection: the write fails with its error.
void BlockBrokenPipeSignal() {}

bool WaitReadable(int fd, int timeout_ms) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(Native(fd), &r);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return ::select(0, &r, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv) > 0;
}

}  // namespace quay::net
