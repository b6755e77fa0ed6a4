// What the listening threads report on every system.
#include "net/tcp_listener.h"

namespace quay::net {

std::vector<Endpoint> TcpListener::Endpoints() const {
    std::vector<Endpoint> out;
    for (const auto& s : sockets_) out.push_back(LocalEndpoint(s.Fd()));
    return out;
}

}  // namespace quay::net
