// Address conversions and the socket calls that need no system-specific handling.
#include "net/sockaddr.h"

#include <cerrno>
#include <cstring>

namespace quay::net {
namespace detail {

int MakeAddress(const std::string& address, std::uint16_t port, IpVersion version, sockaddr_storage& ss) {
    // Zeroing first leaves every unused byte (padding, IPv6 flow and scope) at 0.
    std::memset(&ss, 0, sizeof ss);
    if (version == IpVersion::v4) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(port);
        if (address.empty()) {
            sa->sin_addr.s_addr = htonl(INADDR_ANY);
        } else if (inet_pton(AF_INET, address.c_str(), &sa->sin_addr) != 1) {
            throw SocketError("Invalid IP address: " + address, EINVAL);
        }
        // The returned length is the one bind and connect need for this family.
        return sizeof(sockaddr_in);
    }
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    if (address.empty()) {
        sa->sin6_addr = in6addr_any;
    } else if (inet_pton(AF_INET6, address.c_str(), &sa->sin6_addr) != 1) {
        throw SocketError("Invalid IP address: " + address, EINVAL);
    }
    return sizeof(sockaddr_in6);
}

Endpoint FromSockaddr(const sockaddr_storage& ss) {
    Endpoint e;
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&sa->sin6_addr)) {
            inet_ntop(AF_INET, &sa->sin6_addr.s6_addr[12], buf, sizeof buf);
            e.version = IpVersion::v4;
        } else {
            inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof buf);
            e.version = IpVersion::v6;
        }
        e.port = ntohs(sa->sin6_port);
    } else {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf);
        e.port = ntohs(sa->sin_port);
        e.version = IpVersion::v4;
    }
    // buf starts zeroed, so a failed inet_ntop leaves the address empty.
    e.address = buf;
    return e;
}

}  // namespace detail

Socket& Socket::operator=(Socket&& o) noexcept {
    // The self-move check keeps the descriptor from being closed; the source is left at -1, so its
    // destructor closes nothing.
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Socket Accept(const Socket& listener) {
    Endpoint ignored;
    // The peer address is discarded.
    return Accept(listener, ignored);
}

std::string CanonicalAddress(const std::string& text, IpVersion version) {
    // The buffer is sized for an IPv6 address, so it holds either family.
    unsigned char buf[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN] = {};
    const int af = detail::Family(version);
    // Text that is not an address of this version gives an empty string.
    if (inet_pton(af, text.c_str(), buf) != 1) return {};
    // Parsing and printing again gives one spelling, e.g. "0:0:0:0:0:0:0:1" becomes "::1"; a
    // v4-mapped text comes back as dotted IPv4, as FromSockaddr reports it.
    if (version == IpVersion::v6 && IN6_IS_ADDR_V4MAPPED(reinterpret_cast<in6_addr*>(buf))) {
        inet_ntop(AF_INET, buf + 12, out, sizeof out);
        return out;
    }
    inet_ntop(af, buf, out, sizeof out);
    return out;
}

std::string WildcardAddress(IpVersion version) { return version == IpVersion::v6 ? "::" : "0.0.0.0"; }

}  // namespace quay::net
