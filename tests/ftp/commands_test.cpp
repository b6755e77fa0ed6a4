// The engine over a real socket: greeting, login sequence, exact replies of the command
// table, the line reader's edge cases, connection limit and time limits.
#include "tests/ftp/ftp_fixture.h"

#include <array>
#include <thread>

namespace quay::ftp::test {
namespace {

// The server starts with the fixture's defaults before every test here.
class CommandsTest : public FtpServerTest {
protected:
    void SetUp() override { Start(); }
};

// Before login, PASS without USER, USER without a name and session commands are refused; DELE
// answers 550 rather than 530, a reply this test holds fixed.
TEST_F(CommandsTest, LoginSequenceAndRefusals) {
    auto c = Connect();
    EXPECT_EQ(c->Cmd("PASS x"), "503 Login with USER first.\r\n");
    EXPECT_EQ(c->Cmd("USER"), "332 Need account for login.\r\n");
    EXPECT_EQ(c->Cmd("PWD"), "530 Not logged in.\r\n");
    EXPECT_EQ(c->Cmd("DELE x"), "550 Requested file action not taken.\r\n");
    // Anonymous login is off: "anonymous" is an ordinary name checked by the handler.
    EXPECT_EQ(c->Cmd("USER anonymous"), "331 User name okay, need password.\r\n");
    // The fixture's account is u with password p; anonymous with an address as password fails like
    // any wrong password.
    EXPECT_EQ(c->Cmd("PASS me@x.org"), "530 Not logged in.\r\n");
    EXPECT_EQ(c->Cmd("USER u"), "331 User name okay, need password.\r\n");
    EXPECT_EQ(c->Cmd("PASS p"), "230 User logged in, proceed.\r\n");
    EXPECT_EQ(c->Cmd("PWD"), "257 \"/\" is working directory.\r\n");
    EXPECT_EQ(c->Cmd("QUIT"), "221 Goodbye.\r\n");
    EXPECT_TRUE(c->Closed());
}

// Two wrong passwords give 530; the third reaches the attempt limit, so the server answers 421 and
// closes, and the 20 ms bound shows the invalid-password delay holds that reply back.
TEST_F(CommandsTest, ThirdWrongPasswordCloses421AfterTheDelay) {
    auto c = Connect();
    for (int i = 0; i < 2; ++i) {
        c->Cmd("USER u");
        EXPECT_EQ(c->Cmd("PASS bad"), "530 Not logged in.\r\n");
    }
    c->Cmd("USER u");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->Cmd("PASS bad"), "421 Service not available, closing control connection.\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    EXPECT_TRUE(c->Closed());
    // log is filled from the server's threads, so it is read under log_mutex; the last entry names
    // the user and the peer address.
    std::lock_guard<std::mutex> lock(log_mutex);
    EXPECT_EQ(log.back(), "[login FAILED] u @ 127.0.0.1");
}

// A freshly made FTPSecurityLimits, apart from the fixture's configured one, must carry these
// values: three attempts, a delay of 3000, all three address checks on.
TEST_F(CommandsTest, ProductDefaultsOfTheSecurityOptions) {
    const FTPSecurityLimits d;
    EXPECT_EQ(d.PasswordAttempts, 3u);
    EXPECT_EQ(d.InvalidPassDelay, 3000u);
    EXPECT_TRUE(d.RequirePASVFromSameIP && d.RequirePORTFromSameIP && d.NoReservedRangePORT);
}

TEST_F(CommandsTest, ExactRepliesOfSimpleCommands) {
    auto c = LoggedIn();
    // Verbs match regardless of case and a trailing blank is ignored; an unknown verb is echoed
    // upper-cased with its argument as typed. PROT and AVBL answer 550 where ACCT and MAIL answer
    // 502, OPTS UTF8 with no value leaves two spaces around the empty value, and OPTS MLST lists
    // accepted facts in its own order, size;type; for a request of type;size.
    const ReplyRow rows[] = {
        {"noop", "200 NOOP Command successful.\r\n"},
        {"NOOP ", "200 NOOP Command successful.\r\n"},
        {"xyz abc", "500 'XYZ abc': command not understood.\r\n"},
        {"NOOPX", "500 'NOOPX': command not understood.\r\n"},
        {"TYPE E", "200 Ok\r\n"},
        {"TYPE a", "200 Type set to A.\r\n"},
        {"TYPE I", "200 Type set to I.\r\n"},
        {"STRU r", "200 Structure set to R.\r\n"},
        {"MODE Z", "504 Unimplemented mode.\r\n"},
        {"MODE S", "200 Mode set to S.\r\n"},
        {"MODE XY", "200 Ok\r\n"},
        {"ACCT x", "502 \"ACCT\" Command not implemented.\r\n"},
        {"MAIL x", "502 \"MAIL\" Command not implemented.\r\n"},
        {"PROT P", "550 \"PROT\" Command not implemented.\r\n"},
        {"AVBL", "550 \"AVBL\" Command not implemented.\r\n"},
        {"mdtm a.txt", "550 File not found\r\n"},
        {"AUTH TLS", "500 'AUTH TLS': command not understood.\r\n"},
        {"CLNT curl", "200 Noted.\r\n"},
        {"SYST", "215 UNIX Type: L8\r\n"},
        {"ALLO 100", "200 ALLO Command successful.\r\n"},
        {"ALLO", "504 Command not implemented for that parameter.\r\n"},
        {"REST 100", "350 Requested file action pending further information.\r\n"},
        {"ABOR", "226 ABOR Command successful.\r\n"},
        {"OPTS UTF8", "501 Invalid  options\r\n"},
        {"OPTS UTF8 maybe", "501 Invalid maybe options\r\n"},
        {"OPTS FOO", "501 Option not recognized.\r\n"},
        {"OPTS MLST type;size", "200 MLST OPTS size;type;\r\n"},
        {"OPTS MLST a b", "501 Invalid MLST options\r\n"},
        {"OPTS UTF8 ON", "200 Ok\r\n"},
        {"OPTS UTF-8 NLST", "200 Ok\r\n"},
        {"STAT", "211-System status\r\n211 End of Status\r\n"},
        {"SIZE missing", "550 No such file or directory\r\n"},
        {"RETR x", "425 Can't open data connection.\r\n"},
    };
    ExpectReplies(*c, rows);
}

TEST_F(CommandsTest, FolderCommandsAndTheirEvents) {
    fs::create_directories(root_dir / "a" / "b");
    auto c = LoggedIn();
    EXPECT_EQ(c->Cmd("CWD a/b"), "250 CWD Command successful.\r\n");
    EXPECT_EQ(c->Cmd("PWD"), "257 \"/a/b\" is working directory.\r\n");
    EXPECT_EQ(c->Cmd("CDUP"), "250 \"/a\" is working directory.\r\n");
    EXPECT_EQ(c->Cmd("XCWD .."), "250 XCWD Command successful.\r\n");
    EXPECT_EQ(c->Cmd("XPWD"), "257 \"/\" is working directory.\r\n");
    EXPECT_EQ(c->Cmd("CWD .."), "250 CWD Command successful.\r\n");  // at the root, stays there
    EXPECT_EQ(c->Cmd("CWD //"), "250 CWD Command successful.\r\n");
    EXPECT_EQ(c->Cmd("CWD nowhere"), "550 Directory does not exist\r\n");
    // A drive-style path is refused by the path check, not looked up on disk; none of the failed
    // CWDs moves the working directory, as the next PWD shows.
    EXPECT_EQ(c->Cmd("CWD c:/windows"), "550 Access denied: invalid virtual path\r\n");
    EXPECT_EQ(c->Cmd("PWD"), "257 \"/\" is working directory.\r\n");
    EXPECT_EQ(c->Cmd("MKD x/y/z"), "257 Requested file action okay, completed.\r\n");
    EXPECT_TRUE(fs::is_directory(root_dir / "x" / "y" / "z"));
    // A client must learn that it did not make the folder.
    EXPECT_EQ(c->Cmd("MKD x/y/z"), "550 File exists\r\n");
    // RMD does not remove a folder with contents, while XRMD accepts a trailing slash on an empty
    // one.
    EXPECT_EQ(c->Cmd("RMD x"), "550 Directory not empty\r\n");
    EXPECT_EQ(c->Cmd("XRMD x/y/z/"), "250 Requested file action okay, completed.\r\n");
    EXPECT_EQ(c->Cmd("RMD /"), "550 Access denied: the root folder cannot be changed\r\n");
    WriteFile(root_dir / "f.txt", "12345");
    EXPECT_EQ(c->Cmd("SIZE f.txt"), "213 5\r\n");
    EXPECT_EQ(c->Cmd("RNFR f.txt"), "350 Requested file action pending further information.\r\n");
    EXPECT_EQ(c->Cmd("RNTO a/g.txt"), "250 Ok\r\n");
    EXPECT_TRUE(fs::exists(root_dir / "a" / "g.txt"));
    // RNFR is used up by RNTO: a second RNTO has no source.
    EXPECT_EQ(c->Cmd("RNTO h.txt"), "550 Source not found\r\n");
    EXPECT_EQ(c->Cmd("DELE a/g.txt"), "250 Requested file action okay, completed.\r\n");
    EXPECT_EQ(c->Cmd("DELE a/g.txt"), "550 File not found\r\n");
}

TEST_F(CommandsTest, MlstIsIndentedOnTheControlConnection) {
    WriteFile(root_dir / "f.txt", "12345");
    auto c = LoggedIn();
    const std::string r = c->Cmd("MLST f.txt");
    // The fact line sits between 250-Begin and 250 End, indented by one space, with "; " before
    // the name; modify depends on the write time, so only prefix and suffix are checked.
    EXPECT_EQ(r.rfind("250-Begin\r\n type=file;size=5;modify=", 0), 0u) << r;
    EXPECT_NE(r.find("; f.txt\r\n250 End\r\n"), std::string::npos) << r;
    EXPECT_EQ(c->Cmd("MLST nothing"), "550 No such file or directory\r\n");
    // A folder is described itself, not by its contents.
    fs::create_directories(root_dir / "d" / "inner");
    const std::string d = c->Cmd("MLST d");
    EXPECT_EQ(d.rfind("250-Begin\r\n type=dir;size=0;modify=", 0), 0u) << d;
    EXPECT_NE(d.find("; d\r\n250 End\r\n"), std::string::npos) << d;
    EXPECT_NE(c->Cmd("MLST /").find(" type=dir;size=0;modify="), std::string::npos);
    // After OPTS MLST size only the size fact is sent, which makes the whole reply fixed for the
    // next MLST.
    c->Cmd("OPTS MLST size");
    EXPECT_EQ(c->Cmd("MLST f.txt"), "250-Begin\r\n size=5; f.txt\r\n250 End\r\n");
}

TEST_F(CommandsTest, MdtmAndMfmtReadAndSetModificationTimesInUtc) {
    WriteFile(root_dir / "f.txt", "12345");
    fs::create_directories(root_dir / "d");
    auto c = LoggedIn();
    // MFMT answers with the time it set, dropping fractional seconds; 29 February 2023, month 13,
    // second 60, a 13-digit stamp or no path all get the same 501, and a path that is absent or
    // climbs above the root gets 550 File not found.
    const ReplyRow rows[] = {
        {"MFMT 19990615102031 f.txt", "213 Modify=19990615102031; f.txt\r\n"},
        {"MDTM f.txt", "213 19990615102031\r\n"},
        {"MFMT 20240229235959.123 d", "213 Modify=20240229235959; d\r\n"},
        {"MDTM d", "213 20240229235959\r\n"},
        {"MFMT 20230229000000 f.txt", "501 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n"},
        {"MFMT 2024010100000 f.txt", "501 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n"},
        {"MFMT 20241301000000 f.txt", "501 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n"},
        {"MFMT 20240101120060 f.txt", "501 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n"},
        {"MFMT 20240101000000", "501 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n"},
        {"MFMT 20240101000000 missing", "550 File not found\r\n"},
        {"MDTM missing", "550 File not found\r\n"},
        {"MDTM ../../etc/passwd", "550 File not found\r\n"},
    };
    ExpectReplies(*c, rows);
    // The on-disk time is compared with the MFMT value taken as UTC seconds since the epoch, so
    // MFMT must not apply the local time zone.
    EXPECT_EQ(fs::last_write_time(root_dir / "f.txt").time_since_epoch(),
              (fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(929442031))))
                  .time_since_epoch());
}

TEST_F(CommandsTest, ReinForgetsLoginAndRestartOffset) {
    auto c = LoggedIn();
    // A restart offset set before REIN must not survive it: after logging in again, RETR sends all
    // ten bytes instead of starting at 100.
    c->Cmd("REST 100");
    EXPECT_EQ(c->Cmd("REIN"), "220 Service ready for new user.\r\n");
    EXPECT_EQ(c->Cmd("PWD"), "530 Not logged in.\r\n");
    c->Login();
    WriteFile(root_dir / "f.txt", "0123456789");
    // The data connection is opened before RETR, so 150 is followed by the file on it and then 226
    // on the control connection.
    auto data = c->Passive();
    EXPECT_EQ(c->Cmd("RETR f.txt"), "150 File status okay; about to open data connection.\r\n");
    EXPECT_EQ(FtpTestClient::ReadAll(data), "0123456789");
    EXPECT_EQ(c->ReadReply(), "226 Closing data connection.\r\n");
}

TEST_F(CommandsTest, TelnetSequencesOnTheWire) {
    auto c = Connect();
    // Synch (IAC IP IAC DM) drops what was typed before it.
    c->SendRaw("garbage\xff\xf4\xff\xf2NOOP\r\n");
    EXPECT_EQ(c->ReadReply(), "200 NOOP Command successful.\r\n");
    // Option offers are refused; the line around them still arrives.
    c->SendRaw("NO\xff\xfb\x18OP\r\n");
    // The refusal is three raw bytes sent ahead of the reply line, so they are read with
    // MSG_WAITALL before ReadReply sees the text.
    char buf[3];
    ASSERT_EQ(::recv(c->Fd(), buf, 3, MSG_WAITALL), 3);
    EXPECT_EQ(std::string(buf, 3), "\xff\xfe\x18");
    EXPECT_EQ(c->ReadReply(), "200 NOOP Command successful.\r\n");
    // An empty line and a bare LF are no commands.
    c->SendRaw("\r\nNOOP\n");
    // No reply within 200 ms: the empty line got none, and the NOOP ended by a bare LF still waits
    // for its CR LF.
    EXPECT_TRUE(c->Silent(200));
    c->SendRaw("\r\n");
    // The LF stays in the line; the reply text then breaks there into two lines.
    EXPECT_EQ(c->ReadReply(), "500-'NOOP\r\n500 ': command not understood.\r\n");
}

TEST_F(CommandsTest, OverlongLineIsRefusedAndTheConnectionGoesOn) {
    auto c = Connect();
    // "NOOP " is five characters, so this line holds exactly kFtpMaxCommandLine characters before
    // CR LF and passes; the next holds one more and is refused, after which the reader resumes at
    // the following line.
    c->SendRaw("NOOP " + std::string(limits::kFtpMaxCommandLine - 5, 'a') + "\r\n");
    EXPECT_EQ(c->ReadReply(), "200 NOOP Command successful.\r\n");
    c->SendRaw("NOOP " + std::string(limits::kFtpMaxCommandLine - 4, 'a') + "\r\n");
    EXPECT_EQ(c->ReadReply(), "500 Command line too long.\r\n");
    EXPECT_EQ(c->Cmd("NOOP"), "200 NOOP Command successful.\r\n");
}

// The bytes lack a line end and the client closes as it leaves scope; after a 200 ms grace the
// file must still exist, so a partial line at end of stream is dropped.
TEST_F(CommandsTest, UnterminatedBytesAtCloseAreNeverRun) {
    WriteFile(root_dir / "keep.txt", "x");
    {
        auto c = LoggedIn();
        c->SendRaw("DELE keep.txt");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::exists(root_dir / "keep.txt"));
}

class LimitsTest : public FtpServerTest {};

TEST_F(LimitsTest, ConnectionLimitAnswers300AndFreesPlaces) {
    // The third argument of Start is the connection limit, 2 here; a QUIT frees its place only
    // once the server's count drops, hence the polling loop of up to about a second.
    Start(61100, 61199, 2);
    auto a = Connect();
    auto b = Connect();
    FtpTestClient third(port);
    EXPECT_EQ(third.ReadReply(), "300 Too many connections. Try again later.\r\n");
    EXPECT_TRUE(third.Closed());
    a->Cmd("QUIT");
    EXPECT_TRUE(a->Closed());
    for (int i = 0; i < 100 && server.ConnectionCount() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto d = Connect();
    EXPECT_EQ(d->Cmd("NOOP"), "200 NOOP Command successful.\r\n");
}

TEST_F(LimitsTest, ConnectionLimitHoldsUnderABurst) {
    server.MaxConnectionsPerAddress = 0;
    Start(61100, 61199, 5);
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<FtpTestClient>(port));
    int greeted = 0, refused = 0;
    for (auto& c : clients) {
        const std::string r = c->ReadReply();
        greeted += r.rfind("220 ", 0) == 0;
        refused += r.rfind("300 ", 0) == 0;
    }
    EXPECT_EQ(greeted, 5);
    EXPECT_EQ(refused, 15);
}

TEST_F(LimitsTest, OneAddressCannotTakeEveryPlace) {
    server.MaxConnectionsPerAddress = 2;
    Start();
    auto a = Connect();
    auto b = Connect();
    FtpTestClient third(port);
    EXPECT_EQ(third.ReadReply(), "421 Too many connections from your address.\r\n");
    EXPECT_TRUE(third.Closed());
    FtpTestClient other(port, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(other.ReadReply(), "220 Quay FTP Server ready.\r\n");
}

TEST_F(LimitsTest, PlacesAreKeptForAddressesThatHaveLoggedIn) {
    server.LoggedInReserve = 2;
    Start(61100, 61199, 4);
    {
        FtpTestClient known(port, "127.0.0.1", "127.0.0.3");
        known.ReadReply();
        known.Login();
    }
    // The known client's place is free only once the server has seen it leave.
    for (int i = 0; i < 500 && server.ConnectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.ConnectionCount(), 0u);
    FtpTestClient idle1(port, "127.0.0.1", "127.0.0.1"), idle2(port, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(idle1.ReadReply(), "220 Quay FTP Server ready.\r\n");
    EXPECT_EQ(idle2.ReadReply(), "220 Quay FTP Server ready.\r\n");
    // Two places stay for logged-in users: a third stranger is refused, the known address is not.
    FtpTestClient stranger(port, "127.0.0.1", "127.0.0.4");
    EXPECT_EQ(stranger.ReadReply(), "300 Too many connections. Try again later.\r\n");
    FtpTestClient known(port, "127.0.0.1", "127.0.0.3");
    EXPECT_EQ(known.ReadReply(), "220 Quay FTP Server ready.\r\n");
    known.Login();
}

TEST_F(LimitsTest, SilentClientsAreClosedAfterTheirTimeLimits) {
    // The never-logged-in client is closed by the 300 ms login limit and the logged-in one by the
    // 600 ms idle limit, both well within the 2000 ms each read waits.
    server.LoginTimeoutMs = 300;
    server.IdleTimeoutMs = 600;
    Start();
    auto never = Connect();
    auto idle = LoggedIn();
    EXPECT_EQ(never->ReadReply(2000), "421 Service not available, closing control connection.\r\n");
    EXPECT_TRUE(never->Closed());
    EXPECT_EQ(idle->ReadReply(2000), "421 Service not available, closing control connection.\r\n");
    EXPECT_TRUE(idle->Closed());
}

TEST_F(LimitsTest, DeactivationEndsEveryConnection) {
    Start();
    auto a = LoggedIn();
    auto b = Connect();
    // Deactivation closes logged-in and unfinished sessions alike, and once both closes are seen
    // the count is already zero.
    server.SetActive(false);
    EXPECT_TRUE(a->Closed());
    EXPECT_TRUE(b->Closed());
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace quay::ftp::test
