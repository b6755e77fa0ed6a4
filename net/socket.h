// TCP sockets for the engines: listening, accepting, connecting from a chosen local end,
// address texts and bounded waits for input. Errors carry the operating system's message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quay::net {

class SocketError : public std::runtime_error {
public:
    SocketError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

enum class IpVersion { v4, v6 };

struct Endpoint {
    std::string address;  // canonical text ("127.0.0.1", "::1")
    std::uint16_t port = 0;
    IpVersion version = IpVersion::v4;
};

// Owns one socket descriptor; closes it when destroyed. Move-only.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    int Fd() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Close();
    // Wakes a thread blocked on this socket without releasing the descriptor.
    void Shutdown() const;

private:
    int fd_ = -1;
};

// Binds and listens; port 0 picks a free port. IPv6 sockets are v6-only so that both
// families can hold the same port.
Socket ListenOn(const std::string& address, std::uint16_t port, IpVersion version, int backlog);
// Tries the ports from `high` down to `low`, returns the first that binds.
Socket ListenOnRange(const std::string& address, std::uint16_t low, std::uint16_t high, IpVersion version, int backlog);
// Blocks until a connection arrives; throws when the listener was shut down.
Socket Accept(const Socket& listener);
// Also gives the peer's address as accept() saw it: known even when the peer has already
// reset the connection (getpeername() then fails).
Socket Accept(const Socket& listener, Endpoint& peer);
// Sends each write at once instead of holding a short one back until the peer acknowledges
// the previous one: for request/reply traffic such as a control connection, where waiting
// costs the peer's delayed-acknowledgement time per reply.
void SetNoDelay(const Socket& s);
// Connects to (address, port), bound first to (local_address, local_port); when the local
// port cannot be bound an ephemeral one is used. timeout_ms bounds the connect.
Socket ConnectFrom(const std::string& local_address, std::uint16_t local_port, const std::string& address,
                   std::uint16_t port, IpVersion version, int timeout_ms);

Endpoint LocalEndpoint(int fd);
Endpoint PeerEndpoint(int fd);
bool IpVersionSupported(IpVersion version);
// Canonical text of an address of the given version, or empty when it is not one.
std::string CanonicalAddress(const std::string& text, IpVersion version);
std::string WildcardAddress(IpVersion version);

// Keeps a write to a connection the peer has reset (sendfile has no MSG_NOSIGNAL) from
// raising a signal that would end the process; the write fails with its error instead.
// Applies to the calling thread.
void BlockBrokenPipeSignal();

// Waits up to timeout_ms (negative: forever) until fd is readable; true when it is.
bool WaitReadable(int fd, int timeout_ms);

}  // namespace quay::net
