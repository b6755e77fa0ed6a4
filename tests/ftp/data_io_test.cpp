// The data connection's I/O steps, as the transfer loops rely on them: what each step
// reports for moved bytes, an empty socket, a closed peer and a file that ends early.
#include "ftp/data_io.h"

#include "ftp_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quay::ftp::test {
namespace {

struct Pair {
    net::Socket server, client;
};

Pair Connected() {
    net::Socket listener = net::ListenOn("127.0.0.1", 0, net::IpVersion::v4, 1);
    const auto port = net::LocalEndpoint(listener.Fd()).port;
    Pair p;
    p.client = net::ConnectFrom("127.0.0.1", 0, "127.0.0.1", port, net::IpVersion::v4, 2000);
    p.server = net::Accept(listener);
    MakeNonBlocking(p.server);
    return p;
}

TEST(DataIo, StepsReportMovedBytesAnEmptySocketAndThePeersEnd) {
    Pair p = Connected();
    char buf[16];
    EXPECT_EQ(ReceiveSome(p.server, buf, sizeof buf).status, IoStatus::kWouldBlock);
    const IoResult sent = SendSome(p.client, "hello", 5);
    EXPECT_EQ(sent.status, IoStatus::kMoved);
    EXPECT_EQ(sent.bytes, 5u);
    const Readiness ready = WaitDataOrControl(p.server, DataDirection::kIn, -1, 2000);
    EXPECT_TRUE(ready.ok && ready.data);
    EXPECT_FALSE(ready.control);
    const IoResult got = ReceiveSome(p.server, buf, sizeof buf);
    ASSERT_EQ(got.status, IoStatus::kMoved);
    EXPECT_EQ(std::string(buf, got.bytes), "hello");
    p.client.Close();
    EXPECT_EQ(ReceiveSome(p.server, buf, sizeof buf).status, IoStatus::kEnd);
}

TEST(DataIo, WaitSeesControlInputAndTimesOut) {
    Pair data = Connected();
    Pair control = Connected();
    // A data socket that cannot become readable: only the control side can wake the wait.
    EXPECT_FALSE(WaitDataOrControl(data.server, DataDirection::kIn, control.server.Fd(), 50).ok);
    ASSERT_EQ(SendSome(control.client, "ABOR\r\n", 6).status, IoStatus::kMoved);
    const Readiness r = WaitDataOrControl(data.server, DataDirection::kIn, control.server.Fd(), 2000);
    EXPECT_TRUE(r.ok && r.control);
    EXPECT_FALSE(r.data);
}

TEST(DataIo, FileSendStopsAtTheFilesEnd) {
    TempDir dir;
    WriteFile(dir.Path() / "f", "0123456789");
    const int fd = ::open((dir.Path() / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Pair p = Connected();
    const IoResult first = SendFileSome(p.server, fd, 4, 100);
    EXPECT_EQ(first.status, IoStatus::kMoved);
    EXPECT_EQ(first.bytes, 6u);
    // A file that shrank under the transfer: nothing left at the offset.
    EXPECT_EQ(SendFileSome(p.server, fd, 10, 100).status, IoStatus::kEnd);
    ::close(fd);
    char buf[16];
    ASSERT_TRUE(WaitDataOrControl(p.client, DataDirection::kIn, -1, 2000).data);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::recv(p.client.Fd(), buf, sizeof buf, 0))), "456789");
}

}  // namespace
}  // namespace quay::ftp::test
