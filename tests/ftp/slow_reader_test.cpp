// Clients that send but never read their replies: the login and idle bounds cover the
// server's sends too, so such a client loses its place instead of holding it for ever.
#include "tests/ftp/ftp_fixture.h"

#include <sys/socket.h>

#include <thread>

namespace quay::ftp::test {
namespace {

using namespace std::chrono_literals;

// Sends `line` over and over on every client without reading, until the server stops
// taking it on all of them (its replies fill both sides' buffers) for a while.
void FloodWithoutReading(const std::vector<std::unique_ptr<FtpTestClient>>& clients, const std::string& line) {
    std::string block;
    while (block.size() < 64 * 1024) block += line + "\r\n";
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quiet_since < 300ms) {
        bool took = false;
        for (const auto& c : clients) {
            took = ::send(c->Fd(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0 || took;
        }
        if (took) quiet_since = std::chrono::steady_clock::now();
        else std::this_thread::sleep_for(10ms);
    }
}

bool WaitForConnections(const TFTPServer& server, std::size_t count, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (server.ConnectionCount() != count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class SlowReaderTest : public FtpServerTest {};

TEST_F(SlowReaderTest, PipelinedRepliesNeverReadDoNotHoldTheAddressesPlaces) {
    server.LoginTimeoutMs = 3000;
    Start();
    std::vector<std::unique_ptr<FtpTestClient>> flooders;
    for (std::size_t i = 0; i < server.MaxConnectionsPerAddress; ++i) {
        flooders.push_back(std::make_unique<FtpTestClient>(port, "127.0.0.1", "127.0.0.2"));
    }
    FloodWithoutReading(flooders, "FEAT");
    // Every place of the address is held, and stuck in a send.
    EXPECT_EQ(server.ConnectionCount(), server.MaxConnectionsPerAddress);
    FtpTestClient refused(port, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(refused.ReadReply(), "421 Too many connections from your address.\r\n");
    // Within the login bound (and some slack for a busy machine) every place is free again.
    EXPECT_TRUE(WaitForConnections(server, 0, 8000ms)) << server.ConnectionCount();
    FtpTestClient again(port, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(again.ReadReply(), "220 Quay FTP Server ready.\r\n");
}

TEST_F(SlowReaderTest, AStatusListingNeverReadEndsAtTheIdleBound) {
    server.IdleTimeoutMs = 1000;
    Start();
    // A folder far larger than the socket buffers hold.
    server.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput& out, const std::string&,
                                const std::string&) {
        const std::string name(200, 'n');
        for (int i = 0; i < 60000; ++i) out.Add().FileName = name + std::to_string(i);
    };
    auto c = LoggedIn();
    c->Send("STAT -l /");
    // The listing stalls on the unread connection; the idle bound ends it.
    EXPECT_TRUE(WaitForConnections(server, 0, 15000ms)) << server.ConnectionCount();
    // A client that reads keeps its session: the bound is on a stall, not on the listing.
    auto reader = LoggedIn();
    reader->Send("STAT -l /");
    std::string all;
    for (std::string r; (r = reader->ReadReply(30000)).size();) {
        all += r;
        if (all.find("213 End of Status\r\n") != std::string::npos) break;
    }
    EXPECT_NE(all.find("213 End of Status\r\n"), std::string::npos);
    EXPECT_EQ(reader->Cmd("NOOP"), "200 NOOP Command successful.\r\n");
}

}  // namespace
}  // namespace quay::ftp::test
