// POSIX implementation of the socket layer.
#include "net/sockaddr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace quay::net {
namespace {

using detail::Family;
using detail::FromSockaddr;
using detail::MakeAddress;

// The message is the system text alone, or what followed by ": " and that text; err becomes the
// exception's code.
[[noreturn]] void ThrowErrno(const std::string& what, int err) {
    throw SocketError(what.empty() ? std::strerror(err) : what + ": " + std::strerror(err), err);
}

Socket NewSocket(IpVersion version) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts with exec.
    int fd = ::socket(Family(version), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("", errno);
    return Socket(fd);
}

// Binds without throwing; returns errno or 0.
int TryBind(const Socket& s, const std::string& address, std::uint16_t port, IpVersion version) {
    sockaddr_storage ss;
    socklen_t len = MakeAddress(address, port, version, ss);
    // The result is errno on failure and 0 on success, which ListenOn and ConnectFrom test as a
    // truth value.
    return ::bind(s.Fd(), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : errno;
}

Socket NewListeningSocket(IpVersion version) {
    Socket s = NewSocket(version);
    // SO_REUSEADDR lets a port whose old connections are still in TIME_WAIT be bound again.
    int one = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (version == IpVersion::v6) {
        // Without v6-only the IPv6 wildcard also takes the IPv4 port and the IPv4 bind fails.
        ::setsockopt(s.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    return s;
}

}  // namespace

void Socket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting fd_ makes a second Close, or the destructor after it, do nothing.
        fd_ = -1;
    }
}

void Socket::Shutdown() const {
    // The descriptor stays open, so Fd() stays valid while calls blocked on it in other threads
    // return.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Socket ListenOn(const std::string& address, std::uint16_t port, IpVersion version, int backlog) {
    Socket s = NewListeningSocket(version);
    if (int err = TryBind(s, address, port, version)) ThrowErrno("", err);
    if (::listen(s.Fd(), backlog) != 0) ThrowErrno("", errno);
    // Non-blocking, so a connection that vanished between poll and accept cannot stall us.
    ::fcntl(s.Fd(), F_SETFL, ::fcntl(s.Fd(), F_GETFL) | O_NONBLOCK);
    return s;
}

Socket ListenOnRange(const std::string& address, std::uint16_t low, std::uint16_t high, IpVersion version,
                     int backlog) {
    // Walks down from high; the int counter cannot wrap when low is 0, and port > 0 stops before
    // port 0, which would take any free port. Example: low 0, high 2 tries 2, then 1.
    for (int port = high; port >= low && port > 0; --port) {
        // Address reuse lets a port whose last data connection lingers in TIME_WAIT serve again.
        Socket s = NewListeningSocket(version);
        // A failed bind or listen moves on to the next port; the socket is closed when s goes out
        // of scope.
        if (TryBind(s, address, static_cast<std::uint16_t>(port), version) != 0) continue;
        if (::listen(s.Fd(), backlog) != 0) continue;
        ::fcntl(s.Fd(), F_SETFL, ::fcntl(s.Fd(), F_GETFL) | O_NONBLOCK);
        return s;
    }
    throw SocketError("Can not bind in port range (" + std::to_string(low) + " - " + std::to_string(high) + ")",
                      EADDRINUSE);
}

Socket Accept(const Socket& listener, Endpoint& peer) {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        // accept4 sets close-on-exec in the same call, so no exec in another thread can inherit
        // the connection.
        int fd = ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Urgent data (a Telnet synch sent with TCP urgent) stays in the byte stream.
            int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
            // peer comes from the address accept filled in, so it is known even when getpeername
            // would already fail.
            peer = FromSockaddr(ss);
            return Socket(fd);
        }
        // A signal or a connection aborted while queued is retried; on a non-blocking listener an
        // empty queue gives EAGAIN, which is thrown like any other error.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        ThrowErrno("", errno);
    }
}

void SetNoDelay(const Socket& s) {
    int one = 1;
    ::setsockopt(s.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Socket ConnectFrom(const std::string& local_address, std::uint16_t local_port, const std::string& address,
                   std::uint16_t port, IpVersion version, int timeout_ms) {
    sockaddr_storage remote;
    socklen_t rlen = MakeAddress(address, port, version, remote);
    Socket s = NewSocket(version);
    int one = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A failed bind to a chosen port falls back to a fresh socket on an ephemeral port; when port
    // 0 itself fails to bind, connect goes ahead and the system picks the local end.
    if (TryBind(s, local_address, local_port, version) != 0 && local_port != 0) {
        // Low ports need privileges; an ephemeral local port serves the same purpose.
        s = NewSocket(version);
        // The fresh socket is bound without SO_REUSEADDR.
        if (int err = TryBind(s, local_address, 0, version)) ThrowErrno("", err);
    }
    // The original flags are kept so the socket goes back to blocking mode once connected.
    int flags = ::fcntl(s.Fd(), F_GETFL);
    ::fcntl(s.Fd(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&remote), rlen) != 0) {
        // EINPROGRESS means the connect goes on in the background; writability, bounded by
        // timeout_ms, marks its end.
        if (errno != EINPROGRESS) ThrowErrno("", errno);
        pollfd p{s.Fd(), POLLOUT, 0};
        int r = ::poll(&p, 1, timeout_ms);
        if (r == 0) throw SocketError("Connection timed out", ETIMEDOUT);
        int err = 0;
        socklen_t elen = sizeof err;
        ::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &err, &elen);
        // A failed poll reports its errno; otherwise SO_ERROR tells a completed connect (0) from a
        // refused or unreachable peer.
        if (r < 0) err = errno;
        if (err != 0) ThrowErrno("", err);
    }
    ::fcntl(s.Fd(), F_SETFL, flags);
    return s;
}

Endpoint LocalEndpoint(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) ThrowErrno("", errno);
    return FromSockaddr(ss);
}

Endpoint PeerEndpoint(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) ThrowErrno("", errno);
    return FromSockaddr(ss);
}

// A family the system does not support fails socket(); the probe socket is closed at once.
bool IpVersionSupported(IpVersion version) {
    int fd = ::socket(Family(version), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void BlockBrokenPipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Only the calling thread's mask changes; threads it creates later inherit it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitReadable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // An interrupted poll restarts with the full timeout, so the total wait can exceed
        // timeout_ms; a timeout or failed poll gives false, while a hang-up counts as readable.
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

}  // namespace quay::net
