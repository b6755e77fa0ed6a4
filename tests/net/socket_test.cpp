// The socket layer: both address families on one port, passive-style port ranges from
// the top down, and canonical address texts.
#include "net/socket.h"

#include <gtest/gtest.h>

namespace quay::net {
namespace {

// The IPv6 listener must bind to the exact port the IPv4 listener already holds, so the two
// families do not collide. A second IPv4 bind to that port must still throw SocketError. The test
// is skipped on hosts without IPv6.
TEST(Socket, Ipv4AndIpv6ListenersShareAPort) {
    if (!IpVersionSupported(IpVersion::v6)) GTEST_SKIP() << "no IPv6 on this host";
    Socket v4 = ListenOn("", 0, IpVersion::v4, 1);
    const auto port = LocalEndpoint(v4.Fd()).port;
    Socket v6;
    EXPECT_NO_THROW(v6 = ListenOn("", port, IpVersion::v6, 1));
    EXPECT_EQ(LocalEndpoint(v6.Fd()).port, port);
    EXPECT_THROW(ListenOn("", port, IpVersion::v4, 1), SocketError);
}

TEST(Socket, PortRangeIsTakenFromTheTopDown) {
    // Each call takes the highest free port in 61400–61402, so successive listeners get 61402,
    // 61401 and 61400. A fourth call finds nothing free and throws with the range in its message.
    Socket a = ListenOnRange("127.0.0.1", 61400, 61402, IpVersion::v4, 1);
    Socket b = ListenOnRange("127.0.0.1", 61400, 61402, IpVersion::v4, 1);
    Socket c = ListenOnRange("127.0.0.1", 61400, 61402, IpVersion::v4, 1);
    EXPECT_EQ(LocalEndpoint(a.Fd()).port, 61402);
    EXPECT_EQ(LocalEndpoint(b.Fd()).port, 61401);
    EXPECT_EQ(LocalEndpoint(c.Fd()).port, 61400);
    try {
        ListenOnRange("127.0.0.1", 61400, 61402, IpVersion::v4, 1);
        FAIL() << "a full range bound again";
    } catch (const SocketError& e) {
        EXPECT_STREQ(e.what(), "Can not bind in port range (61400 - 61402)");
    }
}

TEST(Socket, CanonicalAddresses) {
    struct Row {
        const char* in;
        IpVersion v;
        const char* out;
    };
    const Row rows[] = {
        {"127.0.0.1", IpVersion::v4, "127.0.0.1"},
        {"0:0:0:0:0:0:0:1", IpVersion::v6, "::1"},
        {"::ffff:10.0.0.7", IpVersion::v6, "10.0.0.7"},
        {"1.2.3", IpVersion::v4, ""},
        {"::1", IpVersion::v4, ""},
        {"127.0.0.1", IpVersion::v6, ""},
    };
    // An expanded IPv6 form comes back shortened and an IPv4-mapped address as plain IPv4. A
    // malformed address, or one of the wrong family, gives an empty string.
    for (const auto& [in, v, out] : rows) EXPECT_EQ(CanonicalAddress(in, v), out) << in;
}

}  // namespace
}  // namespace quay::net
