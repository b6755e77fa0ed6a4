// SFTP over a real SSH connection in-process: TSSHServer with the connection layer plugged
// in, a raw client that logs in, opens the "sftp" subsystem and pins reply bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/limits.h"
#include "sftp_test_client.h"
#include "ssh/connection_factory.h"
#include "ssh/ssh_messages.h"
#include "ssh_test_fixture.h"

namespace quay::ssh::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SftpOverSshTest : public SshServerTest {
protected:
    TSFTPServer sftp_;
    TempDir root_;

    void SetUp() override {
        SshServerTest::SetUp();
        sftp_.DefaultRootPath = root_.Path();
        SSHConnectionFactoryOptions options;
        options.SFTPServer = &sftp_;
        server_->SetConnectionServiceFactory(MakeConnectionServiceFactory(options));
        Start();
    }

    // Logs in and opens an SFTP channel; the server's channel id is returned.
    std::uint32_t OpenSftp(TestClient& c, std::uint32_t window = 1 << 20, std::uint32_t max_packet = 32768) {
        EXPECT_EQ(c.LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
        net::WireWriter open;
        open.U8(90).String("session").U32(0).U32(window).U32(max_packet);
        c.Send(open.Data());
        const Bytes conf = NextOf(c, 91);
        net::WireReader in(conf);
        in.U8();
        in.U32();
        const std::uint32_t id = in.U32();
        net::WireWriter sub;
        sub.U8(98).U32(id).String("subsystem").Bool(true).String("sftp");
        c.Send(sub.Data());
        EXPECT_EQ(NextOf(c, 99).size(), 5u);
        return id;
    }
    // The next packet of a type, skipping others (global requests, window adjustments).
    Bytes NextOf(TestClient& c, std::uint8_t type) {
        for (int i = 0; i < 50; ++i) {
            Bytes p = c.Receive();
            if (!p.empty() && p[0] == type) return p;
        }
        return {};
    }
    void SendSftp(TestClient& c, std::uint32_t id, const Bytes& msg) {
        net::WireWriter w;
        w.U8(94)
            .U32(id)
            .U32(static_cast<std::uint32_t>(msg.size() + 4))
            .U32(static_cast<std::uint32_t>(msg.size()))
            .Raw(msg.data(), msg.size());
        c.Send(w.Data());
    }
    // One whole SFTP reply (type byte first), gathered from CHANNEL_DATA.
    Bytes ReceiveSftp(TestClient& c) {
        Bytes stream;
        while (stream.size() < 4 || stream.size() < 4 + ((std::size_t{stream[0]} << 24) | (stream[1] << 16) |
                                                         (stream[2] << 8) | stream[3])) {
            const Bytes p = NextOf(c, 94);
            if (p.empty()) return {};
            net::WireReader in(p);
            in.U8();
            in.U32();
            const auto data = in.Bytes();
            stream.insert(stream.end(), data.begin(), data.end());
        }
        return Bytes(stream.begin() + 4, stream.end());
    }
};

TEST_F(SftpOverSshTest, VersionReadLimitAndSessionEnd) {
    { std::ofstream(root_.Path() + "/big", std::ios::binary) << std::string(100000, 'b'); }
    auto c = Ready();
    const std::uint32_t id = OpenSftp(*c);
    SendSftp(*c, id, {1, 0, 0, 0, 6});
    const Bytes version = ReceiveSftp(*c);
    const Bytes head = {2,   0,   0,   0,   6,   0,   0,   0,   8,   'v', 'e', 'r',  's',  'i', 'o', 'n',
                        's', 0,   0,   0,   7,   '3', ',', '4', ',', '5', ',', '6',  0,    0,   0,   7,
                        'n', 'e', 'w', 'l', 'i', 'n', 'e', 0,   0,   0,   2,   '\r', '\n', 0,   0,   0,
                        24,  'p', 'o', 's', 'i', 'x', '-', 'r', 'e', 'n', 'a', 'm',  'e',  '@'};
    ASSERT_GE(version.size(), head.size());
    EXPECT_EQ(Bytes(version.begin(), version.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    net::WireWriter open;
    open.U8(3).U32(1).String("/big").U32(1).U32(2).U32(0).U8(1);  // v6: access READ_DATA, open existing
    SendSftp(*c, id, open.Data());
    const Bytes handle = ReceiveSftp(*c);
    ASSERT_EQ(handle, (Bytes{102, 0, 0, 0, 1, 0, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0}));
    net::WireWriter read;
    read.U8(5).U32(2).String(Bytes(handle.end() - 8, handle.end())).U64(0).U32(1000000);
    SendSftp(*c, id, read.Data());
    const Bytes data = ReceiveSftp(*c);
    ASSERT_EQ(data.size(), 1u + 4 + 4 + limits::kSftpMaxReadLength);
    EXPECT_EQ((Bytes(data.begin(), data.begin() + 9)), (Bytes{103, 0, 0, 0, 2, 0, 0, 0xFF, 0xF3}));
    // An unknown type ends the session: the channel closes without a reply.
    SendSftp(*c, id, {24, 0, 0, 0, 3});
    EXPECT_FALSE(NextOf(*c, 97).empty());
}

// A client that grants a huge window and then stops reading fills the socket's send buffer;
// the send gives up after the server's time-out and drops the connection instead of holding
// the SFTP thread (and deactivation) forever.
TEST_F(SftpOverSshTest, ClientThatStopsReadingIsDropped) {
    server_->SetActive(false);
    server_->SetTimeout(1);
    Start();
    const std::uint32_t kChunk = 65536, kReads = 1024;  // 64 MiB, far beyond loopback socket buffers
    std::ofstream(root_.Path() + "/big", std::ios::binary).close();
    std::filesystem::resize_file(root_.Path() + "/big", std::uintmax_t{kChunk} * kReads);

    auto c = Ready();
    const std::uint32_t id = OpenSftp(*c, 0xFFFFFFFFu, 1u << 20);
    SendSftp(*c, id, {1, 0, 0, 0, 3});
    ASSERT_EQ(ReceiveSftp(*c).at(0), 2);
    net::WireWriter open;
    open.U8(3).U32(1).String("/big").U32(1).U32(0);  // v3: READ, no attributes
    SendSftp(*c, id, open.Data());
    const Bytes handle = ReceiveSftp(*c);
    ASSERT_EQ(handle.at(0), 102);
    const Bytes h(handle.begin() + 9, handle.end());
    for (std::uint32_t i = 0; i < kReads; ++i) {
        net::WireWriter read;
        read.U8(5).U32(2 + i).String(h).U64(std::uint64_t{i} * kChunk).U32(kChunk);
        SendSftp(*c, id, read.Data());
    }
    // From here on the client reads nothing.
    EXPECT_EQ(WaitFor(disconnects_, 1, std::chrono::seconds(6)).size(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    server_->SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quay::ssh::test
