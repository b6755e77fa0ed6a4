// Socket addresses to and from their text, shared by every system's socket layer.
#pragma once

#include "net/socket.h"
#include "socket_system.h"

namespace quay::net::detail {

// Fills `ss` for (address, port); "" is the wildcard. Returns the address length; throws
// SocketError for text that is not an address of that version.
int MakeAddress(const std::string& address, std::uint16_t port, IpVersion version, sockaddr_storage& ss);
// An IPv4 address mapped into IPv6 comes back as the IPv4 address.
Endpoint FromSockaddr(const sockaddr_storage& ss);

inline int Family(IpVersion v) { return v == IpVersion::v6 ? AF_INET6 : AF_INET; }

}  // namespace quay::net::detail
