// Data channels and transfers over real sockets: passive ports from the top of the range,
// the same-peer checks, active mode, restart offsets, uploads, STOU, ABOR and STAT while
// a download runs, and listings.
#include "tests/ftp/ftp_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <random>
#include <sstream>

#include <unistd.h>
#include <thread>

namespace quay::ftp::test {
namespace {

class TransferTest : public FtpServerTest {
protected:
    void SetUp() override { Start(); }

    // Runs a command that transfers over a fresh passive connection; returns the data.
    std::string Download(FtpTestClient& c, const std::string& line, std::string* first = nullptr,
                         std::string* last = nullptr) {
        auto data = c.Passive();
        const std::string r1 = c.Cmd(line);
        const std::string body = FtpTestClient::ReadAll(data);
        const std::string r2 = c.ReadReply();
        if (first) *first = r1;
        if (last) *last = r2;
        return body;
    }
    std::string Upload(FtpTestClient& c, const std::string& line, const std::string& body) {
        auto data = c.Passive();
        const std::string r1 = c.Cmd(line);
        if (r1.rfind("150 ", 0) != 0) return r1;
        FtpTestClient::WriteAll(data, body);
        data.Close();
        return r1 + c.ReadReply();
    }
};

TEST_F(TransferTest, DataPortChecks) {
    auto c = LoggedIn();
    const ReplyRow rows[] = {
        {"PORT 127,0,0,1,4,1", "200 PORT Command successful.\r\n"},
        {"PORT 127,0,0,1,4,0", "504 PORT/EPRT Command disabled for reserved port range (1-1024).\r\n"},
        {"PORT 10,0,0,7,4,1",
         "504 Data port can only be used by the same IP address used by the control connection.\r\n"},
        {"RETR x", "425 Can't open data connection.\r\n"},
        {"PORT 127,0,0,1,x,1", "500 'x' is not a valid integer value\r\n"},
        {"PORT 127,0,0,1,0,0", "501 Syntax error in parameters or arguments.\r\n"},
        {"PORT 127,0,0,1,256,1", "501 Syntax error in parameters or arguments.\r\n"},
        {"PORT 127,0,0,-1,4,1", "501 Syntax error in parameters or arguments.\r\n"},
        {"RETR x", "425 Can't open data connection.\r\n"},
        {"EPRT |2|::ffff:127.0.0.1|5000|", "501 Syntax error in parameters or arguments.\r\n"},
        {"EPRT |1|127.0.0.1|5000|", "200 EPRT Command successful.\r\n"},
        {"EPRT", "501 Invalid number of arguments EPRT\r\n"},
        {"EPRT |3|127.0.0.1|5000|", "522 Network protocol not supported, use (1,2)\r\n"},
        {"EPRT |1||5000|", "500 Invalid IP Address\r\n"},
        {"EPRT |1|127.0.0.1|x|", "500 Invalid port number\r\n"},
        {"EPRT |1|127.0.0.1|80|", "504 PORT/EPRT Command disabled for reserved port range (1-1024).\r\n"},
        {"EPRT |1|10.1.1.1|5000|",
         "504 Data port can only be used by the same IP address used by the control connection.\r\n"},
        {"EPSV 3", "522 Network protocol not supported, use (1,2)\r\n"},
        {"EPSV ALL", "200  EPSV ALL sent, now only accepting EPSV connections\r\n"},
        {"PASV", "501 PASV not allowed after EPSV ALL\r\n"},
        {"SPSV", "501 SPSV not allowed after EPSV ALL\r\n"},
        {"PORT 127,0,0,1,4,1", "501 PORT not allowed after EPSV ALL\r\n"},
    };
    ExpectReplies(*c, rows);
    const std::string epsv = c->Cmd("EPSV");
    EXPECT_EQ(epsv.rfind("229 Entering Extended Passive Mode (|||", 0), 0u) << epsv;
}

class PassivePortTest : public FtpServerTest {};

TEST_F(PassivePortTest, PortsAreTakenFromTheTopOfTheRangeDown) {
    Start(61300, 61310);
    auto a = LoggedIn();
    auto b = LoggedIn();
    EXPECT_EQ(a->Cmd("PASV"), "227 Entering Passive Mode (127,0,0,1,239,126).\r\n");
    EXPECT_EQ(b->Cmd("SPSV"), "227 61309\r\n");
    EXPECT_EQ(a->Cmd("ABOR"), "226 Closing data connection.\r\n");
    EXPECT_EQ(a->Cmd("EPSV"), "229 Entering Extended Passive Mode (|||61310|)\r\n");
}

// Two consecutive free ports, held by listeners of our own.
std::pair<net::Socket, net::Socket> HoldTwoPorts() {
    for (;;) {
        net::Socket a = net::ListenOn("127.0.0.1", 0, net::IpVersion::v4, 1);
        const auto p = net::LocalEndpoint(a.Fd()).port;
        if (p == 65535) continue;
        try {
            return {std::move(a), net::ListenOn("127.0.0.1", static_cast<std::uint16_t>(p + 1), net::IpVersion::v4, 1)};
        } catch (const net::SocketError&) {
        }
    }
}

// Another program listening on the whole passive range does not stop passive mode: a port
// the system picks serves, and the log says so once; and again once the range serves.
TEST_F(PassivePortTest, AnExhaustedRangeFallsBackToAnEphemeralPort) {
    auto [low, high] = HoldTwoPorts();
    const auto min = net::LocalEndpoint(low.Fd()).port, max = net::LocalEndpoint(high.Fd()).port;
    Start(min, max);
    const std::string range = std::to_string(min) + "-" + std::to_string(max);
    WriteFile(root_dir / "f.txt", "passive");
    auto c = LoggedIn();
    for (int round = 0; round < 2; ++round) {
        const std::string r = c->Cmd("EPSV");
        ASSERT_EQ(r.rfind("229 ", 0), 0u) << r;
        const int p = std::stoi(r.substr(r.find("|||") + 3));
        EXPECT_TRUE(p < min || p > max) << p;
        net::Socket data =
            net::ConnectFrom("", 0, "127.0.0.1", static_cast<std::uint16_t>(p), net::IpVersion::v4, 5000);
        EXPECT_EQ(c->Cmd("RETR f.txt"), "150 File status okay; about to open data connection.\r\n");
        EXPECT_EQ(FtpTestClient::ReadAll(data), "passive");
        EXPECT_EQ(c->ReadReply(), "226 Closing data connection.\r\n");
    }
    high.Close();
    EXPECT_EQ(c->Cmd("EPSV"), "229 Entering Extended Passive Mode (|||" + std::to_string(max) + "|)\r\n");
    std::lock_guard<std::mutex> lock(log_mutex);
    const std::vector<std::string> notes(log.begin(), log.end());
    std::vector<std::string> passive;
    for (const auto& line : notes) {
        if (line.rfind("FTP passive ports", 0) == 0) passive.push_back(line);
    }
    ASSERT_EQ(passive.size(), 2u);
    EXPECT_EQ(passive[0].rfind("FTP passive ports " + range + " are all in use; passive mode uses port ", 0), 0u)
        << passive[0];
    EXPECT_EQ(passive[1], "FTP passive ports " + range + " serve again");
}

// PASV announces the configured public address; without one, the connection's own.
TEST_F(PassivePortTest, PasvAnnouncesTheConfiguredAddress) {
    server.PassiveAddress = "203.0.113.7";
    Start(61320, 61329);
    auto c = LoggedIn();
    const std::string r = c->Cmd("PASV");
    EXPECT_EQ(r.rfind("227 Entering Passive Mode (203,0,113,7,", 0), 0u) << r;
}

// RFC 2428: PASV cannot name an IPv6 address; the client is pointed to EPSV.
TEST_F(PassivePortTest, PasvOnIPv6IsRefusedTowardsEpsv) {
    if (!net::IpVersionSupported(net::IpVersion::v6)) GTEST_SKIP() << "no IPv6";
    try {
        net::ListenOn("::1", 0, net::IpVersion::v6, 1);
    } catch (const net::SocketError&) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    server.Bindings.push_back({"::1", 0, net::IpVersion::v6});
    Start(61330, 61339);
    std::uint16_t v6_port = 0;
    for (const auto& e : server.ListeningEndpoints()) {
        if (e.version == net::IpVersion::v6) v6_port = e.port;
    }
    FtpTestClient c(v6_port, "::1");
    EXPECT_EQ(c.ReadReply(), "220 Quay FTP Server ready.\r\n");
    c.Login();
    EXPECT_EQ(c.Cmd("PASV"), "522 Network protocol not supported, use EPSV\r\n");
    EXPECT_EQ(c.Cmd("P@SW"), "522 Network protocol not supported, use EPSV\r\n");
    const std::string r = c.Cmd("EPSV");
    EXPECT_EQ(r.rfind("229 Entering Extended Passive Mode (|||", 0), 0u) << r;
}

TEST_F(TransferTest, PassiveConnectionFromAnotherAddressIsDroppedAndTheClientsOwnIsServed) {
    WriteFile(root_dir / "f.txt", "secret");
    auto c = LoggedIn();
    const std::string r = c->Cmd("EPSV");
    const auto data_port = static_cast<std::uint16_t>(std::stoi(r.substr(r.find("|||") + 3)));
    // SECURITY: a third party on another address must not get the file, nor break the transfer.
    net::Socket foreign = net::ConnectFrom("127.0.0.2", 0, "127.0.0.1", data_port, net::IpVersion::v4, 5000);
    EXPECT_EQ(c->Cmd("RETR f.txt"), "150 File status okay; about to open data connection.\r\n");
    EXPECT_EQ(FtpTestClient::ReadAll(foreign), "");
    net::Socket own = net::ConnectFrom("127.0.0.1", 0, "127.0.0.1", data_port, net::IpVersion::v4, 5000);
    EXPECT_EQ(FtpTestClient::ReadAll(own), "secret");
    EXPECT_EQ(c->ReadReply(), "226 Closing data connection.\r\n");
}

TEST_F(TransferTest, ActiveModeDownload) {
    WriteFile(root_dir / "f.txt", "active data");
    auto c = LoggedIn();
    net::Socket listener = net::ListenOn("127.0.0.1", 0, net::IpVersion::v4, 1);
    const auto listen_port = net::LocalEndpoint(listener.Fd()).port;
    EXPECT_EQ(c->Cmd("EPRT |1|127.0.0.1|" + std::to_string(listen_port) + "|"), "200 EPRT Command successful.\r\n");
    EXPECT_EQ(c->Cmd("RETR f.txt"), "150 File status okay; about to open data connection.\r\n");
    ASSERT_TRUE(net::WaitReadable(listener.Fd(), 5000));
    net::Socket data = net::Accept(listener);
    EXPECT_EQ(FtpTestClient::ReadAll(data), "active data");
    EXPECT_EQ(c->ReadReply(), "226 Closing data connection.\r\n");
}

TEST_F(TransferTest, RestartOffsetsAreUsedOnceByEveryTransferCommand) {
    std::string content(250000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    WriteFile(root_dir / "big.bin", content);
    auto c = LoggedIn();
    EXPECT_EQ(Download(*c, "RETR big.bin"), content);
    c->Cmd("REST 100");
    EXPECT_EQ(Download(*c, "RETR big.bin"), content.substr(100));
    EXPECT_EQ(Download(*c, "RETR big.bin"), content);
    // APPE appends at the end and still uses up the offset.
    WriteFile(root_dir / "log.txt", "abc");
    c->Cmd("REST 1");
    EXPECT_EQ(Upload(*c, "APPE log.txt", "def"),
              "150 File status okay; about to open data connection.\r\n226 Closing data connection.\r\n");
    EXPECT_EQ(Download(*c, "RETR log.txt"), "abcdef");
    // A refused transfer uses it up too.
    c->Cmd("REST 2");
    EXPECT_EQ(c->Cmd("RETR log.txt"), "425 Can't open data connection.\r\n");
    EXPECT_EQ(Download(*c, "RETR log.txt"), "abcdef");
}

TEST_F(TransferTest, StorAfterRestResumesWithoutLosingTheFirstPart) {
    WriteFile(root_dir / "part.bin", "AAAAA");
    auto c = LoggedIn();
    c->Cmd("REST 5");
    Upload(*c, "STOR part.bin", "BBBBB");
    EXPECT_EQ(ReadFile(root_dir / "part.bin"), "AAAAABBBBB");
    // Without REST the file is replaced.
    Upload(*c, "STOR part.bin", "C");
    EXPECT_EQ(ReadFile(root_dir / "part.bin"), "C");
}

TEST_F(TransferTest, AlloNeverResizesTheStoredFile) {
    WriteFile(root_dir / "a.txt", "0123456789");
    auto c = LoggedIn();
    c->Cmd("ALLO 3");
    Upload(*c, "APPE a.txt", "X");
    EXPECT_EQ(ReadFile(root_dir / "a.txt"), "0123456789X");
    c->Cmd("ALLO 100000");
    Upload(*c, "STOR b.txt", "xyz");
    EXPECT_EQ(fs::file_size(root_dir / "b.txt"), 3u);
}

TEST_F(TransferTest, AppendAndStoreCreateMissingFiles) {
    auto c = LoggedIn();
    // RFC 959: APPE of a file that does not exist creates it.
    EXPECT_EQ(Upload(*c, "APPE none.txt", "first"),
              "150 File status okay; about to open data connection.\r\n226 Closing data connection.\r\n");
    EXPECT_EQ(Upload(*c, "APPE none.txt", "+more"),
              "150 File status okay; about to open data connection.\r\n226 Closing data connection.\r\n");
    EXPECT_EQ(ReadFile(root_dir / "none.txt"), "first+more");
    EXPECT_EQ(Upload(*c, "STOR new.txt", "n"),
              "150 File status okay; about to open data connection.\r\n226 Closing data connection.\r\n");
    EXPECT_EQ(Upload(*c, "STOR /../escape.txt", "x"), "550 Access denied: path outside root\r\n");
    EXPECT_EQ(Upload(*c, "APPE /../escape.txt", "x"), "550 Access denied: path outside root\r\n");
    EXPECT_FALSE(fs::exists(tmp.Path() / "escape.txt"));
    // A failed command takes the data channel with it.
    c->Passive();
    EXPECT_EQ(c->Cmd("APPE nowhere/x.txt"), "550 No such file or directory\r\n");
    EXPECT_EQ(c->Cmd("RETR none.txt"), "425 Can't open data connection.\r\n");
}

int FailWritesAfterTheFirst(std::int64_t offset) { return offset > 0 ? ENOSPC : 0; }

// A full disk ends the upload with 452 and the reason, says that the partial file is left
// (and how much of it), logs it, and the session goes on.
TEST_F(TransferTest, AFullDiskEndsTheUploadWith452) {
    auto c = LoggedIn();
    vfs::SetWriteFaultHook(FailWritesAfterTheFirst);
    auto data = c->Passive();
    EXPECT_EQ(c->Cmd("STOR full.bin"), "150 File status okay; about to open data connection.\r\n");
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) {
        if (::send(data.Fd(), block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    }
    data.Close();
    const std::string reply = c->ReadReply();
    vfs::SetWriteFaultHook(nullptr);
    const auto kept = fs::file_size(root_dir / "full.bin");
    EXPECT_GT(kept, 0u);
    const std::string partial =
        "No space left on device; the partial file was left (" + std::to_string(kept) + " bytes)";
    EXPECT_EQ(reply, "452 Insufficient storage space: " + partial + ".\r\n");
    EXPECT_EQ(c->Cmd("NOOP"), "200 NOOP Command successful.\r\n");
    std::lock_guard<std::mutex> lock(log_mutex);
    EXPECT_NE(std::find(log.begin(), log.end(), "FTP STOR failed: /full.bin: " + partial), log.end());
}

TEST_F(TransferTest, StouCreatesANewFileUnderAGeneratedName) {
    fs::create_directories(root_dir / "in");
    auto c = LoggedIn();
    c->Cmd("CWD in");
    const std::string r = Upload(*c, "STOU", "unique");
    ASSERT_EQ(r.rfind("150 FILE: Temp", 0), 0u) << r;
    const std::string name = r.substr(10, r.find("\r\n") - 10);
    EXPECT_GE(name.size(), 12u);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << name;
    EXPECT_EQ(ReadFile(root_dir / "in" / name), "unique");
    EXPECT_NE(r.find("226 Closing data connection.\r\n"), std::string::npos);
}

TEST_F(TransferTest, AborStatAndQueuedLinesDuringADownload) {
    const auto big = root_dir / "huge.bin";
    WriteFile(big, "");
    fs::resize_file(big, 256u << 20);
    auto c = LoggedIn();
    auto data = c->Passive();
    EXPECT_EQ(c->Cmd("RETR huge.bin"), "150 File status okay; about to open data connection.\r\n");
    char buf[65536];
    ASSERT_GT(::recv(data.Fd(), buf, sizeof buf, MSG_WAITALL), 0);
    c->Send("NOOP");
    c->Send("STAT");
    c->Send("ABOR");
    std::size_t received = sizeof buf;
    std::thread drain([&] {
        ssize_t n;
        while ((n = ::recv(data.Fd(), buf, sizeof buf, 0)) > 0) received += static_cast<std::size_t>(n);
    });
    // STAT answers at once, ABOR ends the transfer (426) and is answered itself (226),
    // and the NOOP that came first waits for the end of the transfer.
    EXPECT_EQ(c->ReadReply(), "211-System status\r\n211 End of Status\r\n");
    EXPECT_EQ(c->ReadReply(), "426 Data connection closed abnormally.\r\n");
    EXPECT_EQ(c->ReadReply(), "226 Closing data connection.\r\n");
    EXPECT_EQ(c->ReadReply(), "200 NOOP Command successful.\r\n");
    drain.join();
    EXPECT_LT(received, 256u << 20);
}

TEST_F(TransferTest, LinesWaitingForATransferAreBounded) {
    const auto big = root_dir / "huge.bin";
    WriteFile(big, "");
    fs::resize_file(big, 256u << 20);
    // With one place left in the queue STAT is still read and answered at once; with the
    // queue full the control connection is left unread until the transfer ends.
    for (const std::size_t noops : {limits::kFtpMaxQueuedLines - 1, limits::kFtpMaxQueuedLines}) {
        auto c = LoggedIn();
        auto data = c->Passive();
        EXPECT_EQ(c->Cmd("RETR huge.bin"), "150 File status okay; about to open data connection.\r\n");
        for (std::size_t i = 0; i < noops; ++i) c->Send("NOOP");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the NOOPs are queued first
        c->Send("STAT");
        const bool full = noops == limits::kFtpMaxQueuedLines;
        if (!full) EXPECT_EQ(c->ReadReply(), "211-System status\r\n211 End of Status\r\n") << noops;
        else EXPECT_TRUE(c->Silent(500)) << noops;
        data.Close();  // the client gives up the download
        const std::string end = c->ReadReply();
        EXPECT_TRUE(end.rfind("426 ", 0) == 0 || end.rfind("226 ", 0) == 0) << end;
        for (std::size_t i = 0; i < noops; ++i) EXPECT_EQ(c->ReadReply(), "200 NOOP Command successful.\r\n");
        if (full) {
            EXPECT_EQ(c->ReadReply(), "211-System status\r\n211 End of Status\r\n");
        }
    }
}

TEST_F(TransferTest, ResetDataConnectionEndsWith426) {
    const auto big = root_dir / "huge.bin";
    WriteFile(big, "");
    fs::resize_file(big, 64u << 20);
    auto c = LoggedIn();
    auto data = c->Passive();
    EXPECT_EQ(c->Cmd("RETR huge.bin"), "150 File status okay; about to open data connection.\r\n");
    linger l{1, 0};
    ::setsockopt(data.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    data.Close();
    EXPECT_EQ(c->ReadReply(), "426 Data connection closed abnormally.\r\n");
}

TEST_F(TransferTest, Listings) {
    fs::create_directories(root_dir / "d" / "sub");
    fs::create_directories(root_dir / "empty");
    WriteFile(root_dir / "d" / "b.txt", "1234");
    WriteFile(root_dir / "d" / ".hidden", "");
    WriteFile(root_dir / "d" / "\xc3\xa9t\xc3\xa9.txt", "x");
    fs::permissions(root_dir / "d" / "b.txt", fs::perms(0640));
    fs::permissions(root_dir / "d" / "sub", fs::perms(0750));
    auto c = LoggedIn();
    std::string first, last;
    EXPECT_EQ(Download(*c, "NLST d", &first, &last), "b.txt\r\nsub\r\n\xc3\xa9t\xc3\xa9.txt\r\n.hidden\r\n");
    EXPECT_EQ(first, "125 Opening ASCII mode data connection for file list.\r\n");
    EXPECT_EQ(last, "226 Closing data connection.\r\n");
    const std::string list = Download(*c, "LIST -la d", &first);
    EXPECT_EQ(first, "125 Opening ASCII mode data connection for /bin/ls.\r\n");
    // The real permissions of each entry.
    EXPECT_EQ(list.rfind("total 0\r\n-rw-r-----   1 root     root            4 ", 0), 0u) << list;
    EXPECT_NE(list.find("\r\ndrwxr-x---   1 root     root          512 "), std::string::npos) << list;
    EXPECT_EQ(Download(*c, "LIST empty"), "total 0\r\n");
    EXPECT_EQ(Download(*c, "NLST empty"), "");
    EXPECT_EQ(Download(*c, "MLSD empty", &first), "");
    EXPECT_EQ(first, "125 File status okay; about to open data connection.\r\n");
    const std::string mlsd = Download(*c, "MLSD d");
    EXPECT_NE(mlsd.find("type=file;size=4;modify="), std::string::npos) << mlsd;
    EXPECT_NE(mlsd.find("type=dir;size=0;modify="), std::string::npos) << mlsd;
    // A path naming a file lists that one entry.
    EXPECT_EQ(Download(*c, "NLST d/b.txt"), "b.txt\r\n");
    // Missing folders are errors, not empty listings.
    c->Passive();
    EXPECT_EQ(c->Cmd("LIST nowhere"), "450 Directory not found\r\n");
    c->Passive();
    EXPECT_EQ(c->Cmd("MLSD nowhere"), "550 No such file or directory\r\n");
    // RFC 3659 7.2: MLSD names a folder; a file is a parameter error.
    c->Passive();
    EXPECT_EQ(c->Cmd("MLSD d/b.txt"), "501 Not a directory\r\n");
}

// A folder of several blocks: MLSD goes out in the order the folder is read, entry for
// entry, and LIST and NLST hold every name to sort it.
TEST_F(TransferTest, LargeFoldersAreCompleteAcrossBlocks) {
    const fs::path big = root_dir / "big";
    fs::create_directories(big);
    std::vector<std::string> names;
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < kListingBlock * 4 + 3; ++i) {
        names.push_back("f" + std::to_string(rng() % 1000000) + "-" + std::to_string(i));
        WriteFile(big / names.back(), std::string(i % 5, 'x'));
    }
    names.push_back(".dot");
    WriteFile(big / ".dot", "");
    // The entries as the folder yields them, with the facts MLSD writes.
    std::string expected_mlsd;
    for (const auto& e : fs::directory_iterator(big)) {
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        TFTPListOutputItem item;
        item.FileName = e.path().filename().string();
        item.Size = st.st_size;
        item.ModifiedDateGMT = st.st_mtime;
        expected_mlsd += MachineLine(item, kDefaultFacts) + "\r\n";
    }
    auto c = LoggedIn();
    EXPECT_EQ(Download(*c, "MLSD big"), expected_mlsd);

    std::sort(names.begin(), names.end() - 1);  // ".dot" last: dot names follow the others
    std::string expected_nlst;
    for (const auto& n : names) expected_nlst += n + "\r\n";
    EXPECT_EQ(Download(*c, "NLST big"), expected_nlst);
    std::istringstream list(Download(*c, "LIST big"));
    std::string line;
    std::getline(list, line);
    EXPECT_EQ(line, "total 0\r");
    std::size_t at = 0;
    while (std::getline(list, line) && at < names.size()) {
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), names[at] + "\r") << at;
        ++at;
    }
    EXPECT_EQ(at, names.size());
    EXPECT_TRUE(list.eof() || line.empty());
}

// A listing that fails before anything went out is the command's error; once lines went
// out it ends the transfer, and the connection goes on.
TEST_F(TransferTest, ListingErrorsBeforeAndAfterTheFirstBlock) {
    std::size_t fail_after = 0;
    server.OnListDirectory = [&](TFTPServerContext&, const std::string&, TFTPListOutput& out, const std::string&,
                                 const std::string&) {
        for (std::size_t i = 0; i < fail_after; ++i) out.Add().FileName = "e" + std::to_string(i);
        throw std::runtime_error("Disk gone");
    };
    auto c = LoggedIn();
    c->Passive();
    EXPECT_EQ(c->Cmd("MLSD"), "550 Disk gone\r\n");
    fail_after = kListingBlock * 2;
    std::string first, last;
    const std::string body = Download(*c, "MLSD", &first, &last);
    EXPECT_EQ(first, "125 File status okay; about to open data connection.\r\n");
    EXPECT_EQ(last, "426 Data connection closed abnormally.\r\n");
    EXPECT_EQ(body.rfind("type=file;size=0;modify=", 0), 0u) << body.substr(0, 80);
    EXPECT_EQ(c->Cmd("NOOP"), "200 NOOP Command successful.\r\n");
}

// Links are listed as links, so that a client walking the tree does not follow "up -> .."
// for ever; a dangling link is shown too, and one leading out of the root is not.
TEST_F(TransferTest, SymbolicLinksAreListedAsLinks) {
    fs::create_directories(root_dir / "d");
    WriteFile(root_dir / "d" / "f.txt", "abc");
    fs::create_directory_symlink("..", root_dir / "d" / "up");
    fs::create_symlink("missing", root_dir / "d" / "dangling");
    fs::create_symlink("f.txt", root_dir / "d" / "alias");
    fs::create_directory_symlink("/etc", root_dir / "d" / "out");
    auto c = LoggedIn();
    EXPECT_EQ(Download(*c, "NLST d"), "alias\r\ndangling\r\nf.txt\r\nup\r\n");
    const std::string list = Download(*c, "LIST d");
    for (const char* line :
         {"lrwxrwxrwx   1 root     root            2 ", "lrwxrwxrwx   1 root     root            7 "}) {
        EXPECT_NE(list.find(line), std::string::npos) << list;
    }
    for (const char* tail : {" up -> ..\r\n", " dangling -> missing\r\n", " alias -> f.txt\r\n"}) {
        EXPECT_NE(list.find(tail), std::string::npos) << tail << list;
    }
    // MLSD: a link to a file is that file; links to folders and dangling ones stay links.
    const std::string mlsd = Download(*c, "MLSD d");
    for (const char* line :
         {"type=OS.unix=symlink;size=2;modify=", "type=OS.unix=symlink;size=7;modify=", "type=file;size=3;modify="}) {
        EXPECT_NE(mlsd.find(line), std::string::npos) << line << mlsd;
    }
    EXPECT_EQ(mlsd.find("type=dir;"), std::string::npos) << mlsd;
    EXPECT_EQ(std::count(mlsd.begin(), mlsd.end(), '\n'), 4) << mlsd;
    EXPECT_EQ(mlsd.find(" out\r\n"), std::string::npos) << mlsd;
    // A link to a file inside the root is still a file to read.
    EXPECT_EQ(Download(*c, "RETR d/alias"), "abc");
}

TEST_F(TransferTest, NlstExpandsWildcardsInTheLastElement) {
    for (const char* name : {"a1.txt", "a2.txt", "b.txt", ".a3.txt", "a.bin"})
        WriteFile(root_dir / "x" / "y" / name, "1");
    auto c = LoggedIn();
    EXPECT_EQ(Download(*c, "NLST x/y/a*.txt"), "a1.txt\r\na2.txt\r\n");
    EXPECT_EQ(Download(*c, "NLST x/y/?.txt"), "b.txt\r\n");
    EXPECT_EQ(Download(*c, "NLST x/y/none*"), "");
    c->Passive();
    EXPECT_EQ(c->Cmd("NLST nowhere/*"), "450 Directory not found\r\n");
}

TEST_F(TransferTest, NonAsciiNamesWithAndWithoutUtf8) {
    WriteFile(root_dir / "caf\xc3\xa9.txt", "coffee");
    WriteFile(root_dir / "caf\xc3\xa9" / "\xe6\x97\xa5.txt", "sun");
    auto c = LoggedIn();
    // Sent as UTF-8 while the connection still reads one character per byte.
    EXPECT_EQ(Download(*c, "RETR caf\xc3\xa9.txt"), "coffee");
    // A name joined onto a non-ASCII folder changed into before: the whole path is repaired
    // once, so the folder and the name must be of one form (curl and wget work this way).
    EXPECT_EQ(c->Cmd("CWD caf\xc3\xa9"), "250 CWD Command successful.\r\n");
    EXPECT_EQ(Download(*c, "RETR \xe6\x97\xa5.txt"), "sun");
    EXPECT_EQ(c->Cmd("CWD /"), "250 CWD Command successful.\r\n");
    EXPECT_EQ(c->Cmd("OPTS UTF8 ON"), "200 Ok\r\n");
    EXPECT_EQ(Download(*c, "RETR caf\xc3\xa9.txt"), "coffee");
    EXPECT_EQ(c->Cmd("SIZE caf\xc3\xa9.txt"), "213 6\r\n");
    Upload(*c, "STOR \xe6\x97\xa5\xe6\x9c\xac.txt", "jp");
    EXPECT_EQ(ReadFile(root_dir / "\xe6\x97\xa5\xe6\x9c\xac.txt"), "jp");
}

}  // namespace
}  // namespace quay::ftp::test
