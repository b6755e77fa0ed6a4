// The SFTP handler spoken to byte by byte: VERSION, handles, READ/READDIR limits, REALPATH,
// RENAME per version, version-select, session-ending errors and confinement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "ssh/sftp_attrs.h"

#include "platform/file_share.h"
#include "platform/limits.h"
#include "sftp_test_client.h"

namespace quay::ssh {
namespace {

using test::Reply;
using test::SftpSession;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Tests that drive a TSFTPServer byte by byte through SftpSession clients, each confined to the
// fixture's temporary home, and check the exact reply types and bodies. A test builds request
// fields with net::WireWriter inside a Send callback and reads results with Next, NextStatus or
// the reply's Reader. The usual order is to construct a session, call Init with a version, send
// requests, and optionally call Finish, which returns the message the session ended with ("" when
// nothing failed). The reply types checked are 2 (VERSION), 101 (STATUS), 103 (DATA), 104 (NAME),
// 105 (ATTRS) and 201 (extended reply). Local maps a client path such as "/f" to the file on disk,
// so tests can prepare and inspect files directly.
void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Reads the whole file in binary mode through stream iterators; a file that cannot be opened
// yields an empty string, which several checks treat as "no content".
std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Every test gets its own server and home. All sessions opened in one test share that server
// object, so the two-session test sees one set of open-file tables.
class SftpServerTest : public ::testing::Test {
protected:
    TSFTPServer server;
    TempDir home;
    // Client paths are rooted at the home, so the client's "/docs/a.txt" is Local("docs/a.txt") on
    // disk.
    std::string Local(const std::string& rel) { return home.Path() + "/" + rel; }
};

// The expected VERSION body is the negotiated version as a big-endian U32, then, above version 2
// only, the extension name/value pairs in this exact order. The first two pairs are written out as
// bytes: each string is a four-byte big-endian length followed by its characters.
TEST_F(SftpServerTest, VersionRepliesPerClientVersion) {
    Bytes ext = {0,   0,   0,   8, 'v', 'e', 'r', 's', 'i', 'o', 'n', 's', 0,   0,   0, 7, '3', ',', '4',  ',',
                 '5', ',', '6', 0, 0,   0,   7,   'n', 'e', 'w', 'l', 'i', 'n', 'e', 0, 0, 0,   2,   '\r', '\n'};
    // The remaining pairs are written as "name=value" and split at the first '=' into two
    // length-prefixed strings, so they are appended in the same wire form as the hand-written
    // ones.
    for (const char* pair :
         {"posix-rename@openssh.com=1", "statvfs@openssh.com=2", "fstatvfs@openssh.com=2", "hardlink@openssh.com=1",
          "fsync@openssh.com=1", "lsetstat@openssh.com=1", "limits@openssh.com=1", "expand-path@openssh.com=1"}) {
        const std::string p = pair;
        net::WireWriter w;
        w.String(p.substr(0, p.find('='))).String(p.substr(p.find('=') + 1));
        ext.insert(ext.end(), w.Data().begin(), w.Data().end());
    }
    // A fresh session is needed for each version because INIT is accepted only once per session.
    for (std::uint32_t v : {2u, 3u, 6u}) {
        SftpSession s(server, home.Path());
        const Reply r = s.Init(v);
        // Versions here are below 256, so only the low byte of the big-endian U32 is non-zero; for
        // example, version 6 gives {0,0,0,6}.
        Bytes expected = {0, 0, 0, static_cast<std::uint8_t>(v)};
        if (v > 2) expected.insert(expected.end(), ext.begin(), ext.end());
        EXPECT_EQ(r.type, 2);
        EXPECT_EQ(r.body, expected) << "version " << v;
    }
}

TEST_F(SftpServerTest, SessionEndingErrorsGetNoReply) {
    // The helper sends a raw INIT (type 1, then a U32 version). For versions up to 6 it reads one
    // reply without checking it, optionally sends more raw bytes, then requires that no reply
    // follows (type 0) and returns the session's end message.
    auto init_then = [&](std::uint32_t version, Bytes raw_after) {
        SftpSession s(server, home.Path());
        net::WireWriter init;
        init.U8(1).U32(version);
        s.SendRaw(init.Data());
        if (version <= 6) s.Next();
        if (!raw_after.empty()) s.SendRaw(raw_after);
        const Reply r = s.Next();
        EXPECT_EQ(r.type, 0) << "a reply came";
        return s.Finish();
    };
    EXPECT_EQ(init_then(7, {}), "Unknown SFTP client version");
    EXPECT_EQ(init_then(0, {}), "Unknown SFTP client version");
    // The raw packets start with a type byte and a U32 id of 1. Type 0 and type 24 are not request
    // types, so either one ends the session.
    EXPECT_EQ(init_then(3, {0, 0, 0, 0, 1}), "Protocol error: unexpected packet type");
    EXPECT_EQ(init_then(3, {24, 0, 0, 0, 1}), "Protocol error: unexpected packet type");
    // This is a STAT whose path string declares 9 bytes but carries only "/", so reading the field
    // runs past the end of the packet.
    EXPECT_EQ(init_then(3, {17, 0, 0, 0, 1, 0, 0, 0, 9, '/'}), "Unexpected end of data packet");
    {
        // The packet is one byte over kSftpMaxMessage and starts with the STAT type. The session
        // ends without answering, unlike an overlong WRITE.
        Bytes long_stat(limits::kSftpMaxMessage + 1, 0);  // only an overlong WRITE is answered
        long_stat[0] = 17;
        EXPECT_EQ(init_then(3, long_stat), "Protocol error: message length is invalid");
    }
    {
        SftpSession s(server, home.Path());
        // Without an INIT first, even a well-formed STAT ends the session.
        s.SendRaw({17, 0, 0, 0, 1, 0, 0, 0, 1, '/'});  // anything before INIT
        EXPECT_EQ(s.Finish(), "Protocol error: unexpected packet type");
    }
    // This drives the handler over a bare pipe, with only a four-byte length prefix and no body.
    // Both a zero length and kSftpMaxMessage + 1 are rejected before any body is read. Closing the
    // input lets Run return.
    for (std::uint32_t len : {0u, limits::kSftpMaxMessage + 1}) {
        test::PipeStream pipe;
        TSFTPServerHandler h(server, pipe, "u", home.Path());
        // The length is split big-endian, high byte first; for example, 0 becomes four zero bytes.
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                      static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
        pipe.to_server.Push(bytes, 4);
        pipe.to_server.Close();
        EXPECT_EQ(h.Run(), "Protocol error: message length is invalid") << len;
    }
    {
        // a message cut short by the end of the channel
        test::PipeStream pipe;
        // The short timeout keeps the test quick. The input is left open, so the handler waits for
        // the missing bytes until the timeout rather than seeing end of data.
        pipe.timeout = std::chrono::milliseconds(50);
        TSFTPServerHandler h(server, pipe, "u", home.Path());
        // The prefix declares a 5-byte message, but only two body bytes follow, so the message can
        // never complete.
        const std::uint8_t bytes[] = {0, 0, 0, 5, 1, 0};
        pipe.to_server.Push(bytes, sizeof bytes);
        EXPECT_EQ(h.Run(), "Connection timeout expired");
    }
}

TEST_F(SftpServerTest, LargestMessageIsAccepted) {
    SftpSession s(server, home.Path());
    s.Init(3);
    // The flags are WRITE|CREAT. The handle comes back as 8 bytes, which the size arithmetic below
    // depends on.
    const std::string h = s.Open("/w", 0x2 | 0x8);
    // type, id, handle string, offset, data string: exactly the largest message in all
    const std::size_t data = limits::kSftpMaxMessage - 1 - 4 - 12 - 8 - 4;
    const auto id = s.Send(6, [&](net::WireWriter& w) { w.String(h).U64(0).String(std::string(data, 'w')); });
    EXPECT_EQ(s.NextStatus(id), erOk);
    // The data is written at offset 0 into a new file, so the file size must equal the data length
    // exactly.
    EXPECT_EQ(std::filesystem::file_size(Local("w")), data);
}

TEST_F(SftpServerTest, FailingOpenEventFailsTheFirstRequestThenEnds) {
    // The OnOpen callback throws. The handshake still succeeds, which shows the open event is
    // raised at the first request after INIT rather than at INIT itself.
    server.OnOpen = [](TSFTPServer&, TSFTPSessionInfo&, TSFTPError&) { throw std::runtime_error("no disk"); };
    bool closed = false;
    server.OnClose = [&](TSFTPServer&, TSFTPSessionInfo&) { closed = true; };
    SftpSession s(server, home.Path());
    EXPECT_EQ(s.Init(3).type, 2);
    std::string msg;
    // Type 16 is REALPATH. The exception text reaches the client as the status message of the
    // failed request, after which the session ends with that text and OnClose still runs.
    EXPECT_EQ(s.NextStatus(s.Send(16, [](net::WireWriter& w) { w.String("."); }), &msg), erFailure);
    EXPECT_EQ(msg, "no disk");
    EXPECT_EQ(s.Finish(), "SFTP Initialization fail: no disk");
    EXPECT_TRUE(closed);
}

TEST_F(SftpServerTest, HandlesAreLittleEndianCountersAndUnknownOnesFail) {
    WriteFile(Local("f"), "x");
    SftpSession s(server, home.Path());
    s.Init(3);
    // Files and folders share one counter, so the folder opened second gets handle 2.
    const std::string h1 = s.Open("/f", 1), h2 = s.OpenDir("/");
    // Handles are 8 bytes: the counter's value in little-endian byte order, starting at 1.
    EXPECT_EQ(h1, std::string("\1\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(h2, std::string("\2\0\0\0\0\0\0\0", 8));
    // A handle of the right length that was never issued, a 4-byte handle and an empty handle are
    // all reported as no such file on READ (type 5).
    for (const std::string& bad : {std::string("\7\0\0\0\0\0\0\0", 8), std::string("\1\0\0\0", 4), std::string()}) {
        const auto id = s.Send(5, [&](net::WireWriter& w) { w.String(bad).U64(0).U32(10); });
        EXPECT_EQ(s.NextStatus(id), erNoSuchFile);
    }
    std::string msg;
    // READ on a folder handle and READDIR (type 12) on a file handle are refused as failures with
    // a message, not as unknown handles.
    EXPECT_EQ(s.NextStatus(s.Send(5, [&](net::WireWriter& w) { w.String(h2).U64(0).U32(1); }), &msg), erFailure);
    EXPECT_EQ(msg, "File is a directory");
    EXPECT_EQ(s.NextStatus(s.Send(12, [&](net::WireWriter& w) { w.String(h1); }), &msg), erFailure);
    EXPECT_EQ(msg, "Not a directory");
    // CLOSE (type 4) frees the handle, so a second CLOSE of the same handle finds nothing.
    EXPECT_EQ(s.NextStatus(s.Send(4, [&](net::WireWriter& w) { w.String(h1); })), erOk);
    EXPECT_EQ(s.NextStatus(s.Send(4, [&](net::WireWriter& w) { w.String(h1); }), &msg), erNoSuchFile);
    EXPECT_EQ(msg, "No such file");
    // identifiers are not reused after a close
    EXPECT_EQ(s.Open("/f", 1), std::string("\3\0\0\0\0\0\0\0", 8));
}

TEST_F(SftpServerTest, OpenHandlesAreLimitedPerSession) {
    WriteFile(Local("f"), "x");
    SftpSession s(server, home.Path());
    s.Init(3);
    // This opens 1024 handles in one session and keeps them all open.
    for (int i = 0; i < 1024; ++i) ASSERT_FALSE(s.Open("/f", 1).empty()) << i;
    long status = -1;
    // Open returns an empty handle when the server refuses and stores the status through its last
    // argument. The refusal does not end the session, as the empty Finish message confirms.
    EXPECT_TRUE(s.Open("/f", 1, 0, &status).empty());
    EXPECT_EQ(status, erFailure);
    EXPECT_EQ(s.Finish(), "");
}

TEST_F(SftpServerTest, ReadIsCappedAndEndsWithEof) {
    WriteFile(Local("big"), std::string(200000, 'z'));
    SftpSession s(server, home.Path());
    s.Init(3);
    const std::string h = s.Open("/big", 1);
    // The READ asks for far more than the file's 200000 bytes.
    auto id = s.Send(5, [&](net::WireWriter& w) { w.String(h).U64(0).U32(1000000); });
    Reply r = s.Next();
    ASSERT_EQ(r.type, 103);
    auto in = r.Reader();
    EXPECT_EQ(in.U32(), id);
    // The server sends only 65523 bytes however many were requested, so a client has to loop to
    // read a large file.
    EXPECT_EQ(in.String().size(), 65523u);
    // A READ starting exactly at the file's end gets EOF instead of empty data.
    EXPECT_EQ(s.NextStatus(s.Send(5, [&](net::WireWriter& w) { w.String(h).U64(200000).U32(10); })), erEof);
}

TEST_F(SftpServerTest, WritesAndReadsBeyondFourGiB) {
    SftpSession s(server, home.Path());
    s.Init(3);
    const std::string h = s.Open("/sparse", 0x2 | 0x1 | 0x8);  // READ|WRITE|CREAT
    // 5 << 30 is 5368709120, above 2^32, so the offset has to stay 64 bits from the wire to the
    // file.
    const std::uint64_t off = 5ull << 30;
    EXPECT_EQ(s.NextStatus(s.Send(6, [&](net::WireWriter& w) { w.String(h).U64(off).String("tail"); })), erOk);
    // Reading 100 bytes from one byte past the write start returns only the 3 bytes that exist
    // ("ail"), without an error.
    auto id = s.Send(5, [&](net::WireWriter& w) { w.String(h).U64(off + 1).U32(100); });
    Reply r = s.Next();
    auto in = r.Reader();
    ASSERT_EQ(r.type, 103);
    in.U32();
    EXPECT_EQ(in.String(), "ail");
    (void)id;
    struct stat st {};
    ASSERT_EQ(stat(Local("sparse").c_str(), &st), 0);
    // The file ends at the offset plus 4 bytes of "tail" (5368709124); the bytes before it are
    // never written.
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), off + 4);
}

TEST_F(SftpServerTest, ReaddirListsEverythingThenEof) {
    for (const char* n : {"a", "b", "c"}) WriteFile(Local(n), n);
    // Version 3 and version 6 have different NAME layouts, and both are parsed here.
    for (std::uint32_t v : {3u, 6u}) {
        SftpSession s(server, home.Path());
        s.Init(v);
        const std::string h = s.OpenDir("/");
        const auto id = s.Send(12, [&](net::WireWriter& w) { w.String(h); });
        Reply r = s.Next();
        ASSERT_EQ(r.type, 104);
        auto in = r.Reader();
        EXPECT_EQ(in.U32(), id);
        const std::uint32_t count = in.U32();
        std::set<std::string> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            names.insert(in.String());
            // Only versions up to 3 carry a long-name string after each file name.
            if (v <= 3) in.String();
            // Attributes are read in the layout of the session's version; reading them keeps the
            // reader aligned to the next entry.
            ReadAttributes(in, v);
        }
        EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b", "c"}));
        if (v == 6) {
            // A version 6 NAME reply ends with an end-of-list flag, which is true here because
            // everything fits in one batch.
            EXPECT_TRUE(in.Bool()) << "end-of-list";
        }
        EXPECT_TRUE(in.Empty());
        // After a complete listing, the next READDIR on the same handle gets EOF.
        EXPECT_EQ(s.NextStatus(s.Send(12, [&](net::WireWriter& w) { w.String(h); })), erEof);
    }
}

TEST_F(SftpServerTest, ReaddirBatchesStayUnderTheLimit) {
    // 1500 long names make the listing too large for one batch.
    for (int i = 0; i < 1500; ++i) WriteFile(Local("file-with-a-long-name-" + std::to_string(i)), "");
    SftpSession s(server, home.Path());
    s.Init(3);
    const std::string h = s.OpenDir("/");
    std::size_t total = 0, batches = 0;
    while (true) {
        s.Send(12, [&](net::WireWriter& w) { w.String(h); });
        Reply r = s.Next();
        // The loop ends at the first STATUS reply, which closes the listing.
        if (r.type == 101) break;
        ASSERT_EQ(r.type, 104);
        ++batches;
        // 4 id + 4 count + entries; each entry adds at most one more to a full batch
        EXPECT_LT(r.body.size(), 8 + limits::kSftpReaddirBatch + 400u);
        auto in = r.Reader();
        in.U32();
        total += in.U32();
    }
    // The total is the 1500 files plus "." and "..", counted once across all batches.
    EXPECT_EQ(total, 1502u);
    EXPECT_GT(batches, 1u);
}

TEST_F(SftpServerTest, RealPathCases) {
    mkdir(Local("docs").c_str(), 0755);
    WriteFile(Local("docs/a.txt"), "a");
    const struct {
        std::uint32_t version;
        std::string path;
        // These bytes are appended raw after the path. For version 6 they are a control byte,
        // optionally followed by length-prefixed compose paths.
        Bytes control_and_compose;
        // The status is checked only when name is null; otherwise a NAME reply is expected.
        long status;
        const char* name;
    } cases[] = {
        {3, ".", {}, erOk, "/"},
        {3, "/", {}, erOk, "/"},
        {3, "docs/./a.txt", {}, erOk, "/docs/a.txt"},
        {3, "/docs//a.txt", {}, erOk, "/docs/a.txt"},
        {3, "/docs/../docs", {}, erOk, "/docs"},
        // A name about to be made has a canonical form; one below a missing folder has not.
        {3, "/missing", {}, erOk, "/missing"},
        {3, "docs/new/", {}, erOk, "/docs/new"},
        {3, "/missing/deeper", {}, erNoSuchFile, nullptr},
        {3, "/docs/a.txt/x", {}, erNoSuchFile, nullptr},
        // ".." stops at the home
        {3, "/..", {}, erOk, "/"},
        {3, "/docs/../../..", {}, erOk, "/"},
        {3, "C:/x", {}, erPermissionDenied, nullptr},
        {6, "/missing", {}, erOk, "/missing"},
        {6, "/missing/x", {3}, erNoSuchFile, nullptr},
        {6, "/docs", {1, 0, 0, 0, 5, 'a', '.', 't', 'x', 't'}, erOk, "/docs/a.txt"},
        {6, "/x", {2, 0, 0, 0, 5, '/', 'd', 'o', 'c', 's', 0, 0, 0, 1, 'q'}, erOk, "/docs/q"},
    };
    // Each case gets a fresh session, so the version and any state from an earlier case cannot
    // carry over.
    for (const auto& c : cases) {
        SftpSession s(server, home.Path());
        s.Init(c.version);
        const auto id = s.Send(16, [&](net::WireWriter& w) {
            // Raw appends the extra bytes without a length prefix, so the version 6 control byte
            // follows the path string directly.
            w.String(c.path).Raw(c.control_and_compose.data(), c.control_and_compose.size());
        });
        Reply r = s.Next();
        auto in = r.Reader();
        // Cases without a name expect a STATUS reply whose code is the second U32, after the id.
        if (!c.name) {
            ASSERT_EQ(r.type, 101) << c.path;
            in.U32();
            EXPECT_EQ(in.U32(), static_cast<std::uint32_t>(c.status)) << c.path;
            continue;
        }
        ASSERT_EQ(r.type, 104) << c.path;
        EXPECT_EQ(in.U32(), id);
        // The NAME reply must hold exactly one entry.
        EXPECT_EQ(in.U32(), 1u);
        EXPECT_EQ(in.String(), c.name);
        if (c.version <= 3) {
            // Before version 4 the long name repeats the canonical path.
            EXPECT_EQ(in.String(), c.name);
        }
        EXPECT_EQ(in.U32(), 0u) << "no attribute fields";
        // From version 4, attributes carry a type byte after the flags, even when no fields are
        // set.
        if (c.version >= 4) in.U8();
        EXPECT_TRUE(in.Empty());
    }
}

TEST_F(SftpServerTest, RenameFlagsPerVersion) {
    const struct {
        std::uint32_t version;
        std::uint32_t flags;
        long status;
        const char* target_after;
    } cases[] = {
        {3, 0, erFailure, "new"},           {5, 0, erFileAlreadyExists, "new"}, {5, 1, erOk, "old"},
        {6, 1 | 2, erOpUnsupported, "new"}, {6, 2, erOpUnsupported, "new"},
    };
    // Both files are rewritten on every pass, so each case starts with "from" holding "old" and
    // "to" holding "new". The last field tells which content the target must end up with.
    for (const auto& [version, flags, status, after] : cases) {
        WriteFile(Local("from"), "old");
        WriteFile(Local("to"), "new");
        SftpSession s(server, home.Path());
        s.Init(version);
        const auto id = s.Send(18, [&](net::WireWriter& w) {
            w.String("from").String("to");
            // Only version 5 and later send a flags field. In version 3 an existing target always
            // makes RENAME fail, while version 5 flag 1 overwrites it.
            if (version >= 5) w.U32(flags);
        });
        EXPECT_EQ(s.NextStatus(id), status) << version << "/" << flags;
        EXPECT_EQ(ReadFileText(Local("to")), after);
    }
}

TEST_F(SftpServerTest, VersionSelectSwitchesLayouts) {
    WriteFile(Local("f"), "12345");
    SftpSession s(server, home.Path());
    s.Init(3);
    auto select = [&](const std::string& name, const std::string& value) {
        // Type 200 is EXTENDED: the request name followed by its value string.
        return s.NextStatus(s.Send(200, [&](net::WireWriter& w) { w.String(name).String(value); }));
    };
    // A version above 6, a value with trailing characters, or an unknown request name are each
    // refused, and the session stays at version 3.
    EXPECT_EQ(select("version-select", "7"), erOpUnsupported);
    EXPECT_EQ(select("version-select", "5x"), erOpUnsupported);
    EXPECT_EQ(select("other@example.com", "5"), erOpUnsupported);
    EXPECT_EQ(select("version-select", "5"), erOk);
    // The switch takes effect immediately, so the next STAT uses the version 5 request and reply
    // layouts.
    EXPECT_EQ(s.Info().Version, 5u);
    // Because the session is now version 5, STAT carries a U32 field of requested flags. Version 3
    // does not send it.
    const auto id = s.Send(17, [](net::WireWriter& w) { w.String("/f").U32(0x1); });  // STAT, flags SIZE
    Reply r = s.Next();
    ASSERT_EQ(r.type, 105);
    auto in = r.Reader();
    EXPECT_EQ(in.U32(), id);
    // The reply's flags hold only SIZE (1), so exactly one field follows the type byte.
    EXPECT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.U8(), ftFile);  // version 5 layout carries the type byte
    EXPECT_EQ(in.U64(), 5u);
    EXPECT_TRUE(in.Empty());
}

// Permissions are applied, but a set-id bit is never set (it would make an uploaded program
// run as the server's user), nor is an owner changed: what is not applied is refused, and
// nothing of the request changes.
TEST_F(SftpServerTest, SetstatAppliesSizeTimesAndPermissionBits) {
    WriteFile(Local("f"), "123456");
    chmod(Local("f").c_str(), 0640);
    struct stat own {};
    ASSERT_EQ(stat(Local("f").c_str(), &own), 0);
    SftpSession s(server, home.Path());
    s.Init(3);
    // The three refused requests are: permissions with the set-user-id bit (the leading 0100000 is
    // the regular-file type), permissions with the set-group-id bit, and an owner change to a
    // different uid combined with plain 0755.
    for (const auto& [flags, perms, uid] : {std::tuple{0x4u, 0104755u, 0u}, std::tuple{0x4u, 02755u, 0u},
                                            std::tuple{0x2u | 0x4u, 0755u, static_cast<unsigned>(own.st_uid) + 1}}) {
        const auto id = s.Send(9, [&](net::WireWriter& w) {
            w.String("/f").U32(flags);
            // Flag 0x2 adds the uid and gid, which come before the permissions in the version 3
            // attribute layout.
            if (flags & 0x2) w.U32(uid).U32(own.st_gid);
            w.U32(perms);
        });
        EXPECT_EQ(s.NextStatus(id), erPermissionDenied) << std::oct << perms;
        struct stat now {};
        ASSERT_EQ(stat(Local("f").c_str(), &now), 0);
        // Even the plain permission bits in a refused request are not applied; the mode stays
        // 0640.
        EXPECT_EQ(now.st_mode & 07777, 0640u);
    }
    // The file's own owner and group may be named: nothing changes, and that is true.
    EXPECT_EQ(
        s.NextStatus(s.Send(
            9, [&](net::WireWriter& w) { w.String("/f").U32(0x2 | 0x4).U32(own.st_uid).U32(own.st_gid).U32(0755); })),
        erOk);
    // Flags SIZE|ACMODTIME set the size to 2 and the access and modify times to 1000 and 2000.
    // These are checked at the end through st, which is captured right after this request.
    EXPECT_EQ(
        s.NextStatus(s.Send(9, [](net::WireWriter& w) { w.String("/f").U32(0x1 | 0x8).U64(2).U32(1000).U32(2000); })),
        erOk);
    struct stat st {};
    ASSERT_EQ(stat(Local("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_size, 2);
    // Permissions sent with MKDIR and a creating OPEN are the new mode under the umask, so a
    // client's 0777 does not make world-writable folders; an existing file keeps its mode.
    const mode_t old_mask = umask(022);
    // Type 14 is MKDIR, with attributes holding permissions only.
    EXPECT_EQ(s.NextStatus(s.Send(14, [](net::WireWriter& w) { w.String("/d").U32(0x4).U32(0777); })), erOk);
    for (const auto& [name, pflags, mode] :
         {std::tuple{"/n", 0x2u | 0x8u | 0x10u, 0666u}, std::tuple{"/f", 0x2u, 0600u}}) {
        // Type 3 is OPEN with pflags and permission attributes. "/n" is created with truncation,
        // while "/f" already exists and is only opened for writing.
        const auto id = s.Send(3, [&](net::WireWriter& w) { w.String(name).U32(pflags).U32(0x4).U32(mode); });
        EXPECT_FALSE(s.HandleOf(id, nullptr).empty()) << name;
    }
    // The process umask is restored before the assertions below, so a failed ASSERT cannot leave
    // it changed for later tests.
    umask(old_mask);
    struct stat made {};
    ASSERT_EQ(stat(Local("d").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(Local("n").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(Local("f").c_str(), &made), 0);
    // The existing file keeps the 0755 set earlier by SETSTAT, not the 0600 sent with OPEN.
    EXPECT_EQ(made.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtime, 2000);
    EXPECT_EQ(st.st_atime, 1000);
}

TEST_F(SftpServerTest, HostilePathsFindNoWayOut) {
    TempDir outside;
    WriteFile(outside.Path() + "/secret", "s");
    // The home now holds links to a folder outside it, to a file outside it, and to an outside
    // name that does not exist yet.
    symlink(outside.Path().c_str(), Local("out").c_str());
    symlink((outside.Path() + "/secret").c_str(), Local("secretlink").c_str());
    symlink((outside.Path() + "/new").c_str(), Local("dangling").c_str());
    mkdir(Local("sub").c_str(), 0755);
    SftpSession s(server, home.Path());
    s.Init(3);
    for (const std::string& p :
         std::vector<std::string>{"C:/etc/passwd", "//out/secret", "/out/secret", "out/new", "/secretlink", "/dangling",
                                  std::string("/sub\0/../../x", 13)}) {
        long status = -1;
        // Each path is refused both for OPEN with READ|WRITE|CREAT and for STAT (type 17).
        EXPECT_TRUE(s.Open(p, 0x1 | 0x2 | 0x8, 0, &status).empty()) << p;
        EXPECT_EQ(status, erPermissionDenied) << p;
        EXPECT_EQ(s.NextStatus(s.Send(17, [&](net::WireWriter& w) { w.String(p); })), erPermissionDenied) << p;
    }
    // The refused creating OPEN through "out/new" and "/dangling" must not have created the
    // outside file.
    EXPECT_FALSE(std::filesystem::exists(outside.Path() + "/new"));
    // ".." stops at the home: these name places inside it
    for (const char* p : {"../a", "/../b", "sub/../../c"}) {
        // These opens are not checked; the checks that follow show that each one created its file
        // directly inside the home.
        s.Open(p, 0x2 | 0x8, 0);
    }
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(std::filesystem::exists(Local(name))) << name;
    long status = -1;
    EXPECT_TRUE(s.OpenDir("/out", &status).empty());
    EXPECT_EQ(status, erPermissionDenied);
    // the links themselves may be looked at and removed
    EXPECT_EQ(s.NextStatus(s.Send(13, [](net::WireWriter& w) { w.String("/secretlink"); })), erOk);
    EXPECT_TRUE(std::filesystem::exists(outside.Path() + "/secret"));
    // new links may not point out, and the home itself cannot be removed or renamed
    for (const char* t : {"/out/secret", "out", "out/new", "dangling"})
        EXPECT_EQ(s.NextStatus(s.Send(20, [&](net::WireWriter& w) { w.String("l").String(t); })), erPermissionDenied)
            << t;
    EXPECT_FALSE(std::filesystem::is_symlink(Local("l")));
    // RMDIR of "/", REMOVE of ".", and RENAME with the home as source or target are all refused.
    EXPECT_EQ(s.NextStatus(s.Send(15, [](net::WireWriter& w) { w.String("/"); })), erPermissionDenied);
    EXPECT_EQ(s.NextStatus(s.Send(13, [](net::WireWriter& w) { w.String("."); })), erPermissionDenied);
    EXPECT_EQ(s.NextStatus(s.Send(18, [](net::WireWriter& w) { w.String("/").String("x"); })), erPermissionDenied);
    EXPECT_EQ(s.NextStatus(s.Send(18, [](net::WireWriter& w) { w.String("sub").String("/"); })), erPermissionDenied);
}

TEST_F(SftpServerTest, SymlinksInsideTheHomeWork) {
    mkdir(Local("d").c_str(), 0755);
    WriteFile(Local("d/t"), "target");
    SftpSession s(server, home.Path());
    s.Init(3);
    // Absolute targets are taken as paths within the home, and relative ones as relative to the
    // link's folder. Both links are then read from disk to confirm they resolve.
    EXPECT_EQ(s.NextStatus(s.Send(20, [](net::WireWriter& w) { w.String("/l1").String("/d/t"); })), erOk);
    EXPECT_EQ(s.NextStatus(s.Send(20, [](net::WireWriter& w) { w.String("/d/l2").String("t"); })), erOk);
    EXPECT_EQ(ReadFileText(Local("l1")), "target");
    EXPECT_EQ(ReadFileText(Local("d/l2")), "target");
    const auto id = s.Send(19, [](net::WireWriter& w) { w.String("/l1"); });
    Reply r = s.Next();
    ASSERT_EQ(r.type, 104);
    auto in = r.Reader();
    EXPECT_EQ(in.U32(), id);
    EXPECT_EQ(in.U32(), 1u);
    // READLINK (type 19) gives the target back as "d/t", not as the "/d/t" that was sent.
    EXPECT_EQ(in.String(), "d/t");
    // a client that sends (target, link) before version 6 is served when the session says so
    s.Info().SwapSymlinkArguments = true;
    EXPECT_EQ(s.NextStatus(s.Send(20, [](net::WireWriter& w) { w.String("d/t").String("/l3"); })), erOk);
    EXPECT_EQ(ReadFileText(Local("l3")), "target");
    // Type 21 is refused as unsupported in this version 3 session.
    EXPECT_EQ(s.NextStatus(s.Send(21, [](net::WireWriter& w) { w.String("/l4").String("/d/t"); })), erOpUnsupported);
}

TEST_F(SftpServerTest, OpenModesOfVersionSix) {
    WriteFile(Local("e"), "exists");
    SftpSession s(server, home.Path());
    s.Init(6);
    long status = -1;
    // Open's third argument is the version 6 flags word. Its disposition 0 (create new) fails when
    // the file exists.
    EXPECT_TRUE(s.Open("/e", 0x2, 0 /*create new*/, &status).empty());
    EXPECT_EQ(status, erFileAlreadyExists);
    // Disposition 5 is not one of the values 0 to 4, so the request fails generally.
    EXPECT_TRUE(s.Open("/e", 0x2, 5, &status).empty());
    EXPECT_EQ(status, erFailure);
    const std::string h = s.Open("/e", 0x2 | 0x4, 2 | 0x8);  // open existing, append
    ASSERT_FALSE(h.empty());
    // The append flag sends the write to the end of the file even though offset 0 is given.
    EXPECT_EQ(s.NextStatus(s.Send(6, [&](net::WireWriter& w) { w.String(h).U64(0).String("+"); })), erOk);
    EXPECT_EQ(ReadFileText(Local("e")), "exists+");
    // Truncating an existing file fails when "/t" is missing; the empty handle shows the refusal.
    EXPECT_FALSE(s.Open("/t", 0x2, 4 /*truncate existing*/, &status).size());
    // Create-or-truncate on the existing file empties it, and the handle opened earlier is still
    // valid.
    EXPECT_FALSE(s.Open("/e", 0x2, 1 /*create or truncate*/).empty());
    EXPECT_EQ(ReadFileText(Local("e")), "");
    // Type 22 with a valid handle is unsupported, while type 23 with an unknown handle fails
    // outright.
    EXPECT_EQ(s.NextStatus(s.Send(22, [&](net::WireWriter& w) { w.String(h).U64(0).U64(1).U32(0); })), erOpUnsupported);
    EXPECT_EQ(s.NextStatus(s.Send(23, [&](net::WireWriter& w) { w.String("nope").U64(0).U64(1); })), erFailure);
}

// System errors reach the client as the status codes its version knows.
TEST_F(SftpServerTest, SystemErrorsMapToStatusCodesPerVersion) {
    mkdir(Local("full").c_str(), 0755);
    WriteFile(Local("full/f"), "x");
    symlink("nowhere", Local("dangling").c_str());
    const struct {
        std::uint8_t type;
        const char* path;
        // v3 holds the status expected in version 3 sessions, and v6 the one expected in version 6
        // sessions.
        long v3, v6;
    } cases[] = {
        {3, "/missing", erNoSuchFile, erNoSuchFile},     // OPEN
        {13, "/missing", erNoSuchFile, erNoSuchFile},    // REMOVE
        {11, "/missing", erNoSuchFile, erNoSuchFile},    // OPENDIR
        {15, "/missing", erNoSuchFile, erNoSuchFile},    // RMDIR
        {17, "/dangling", erNoSuchFile, erNoSuchFile},   // STAT through a dangling link
        {14, "/full", erFailure, erFileAlreadyExists},   // MKDIR of an existing folder
        {15, "/full", erFailure, erDirNotEmpty},         // RMDIR of a full one
        {11, "/full/f", erNoSuchFile, erNotADirectory},  // OPENDIR of a file
    };
    // Version 3 has fewer status codes, so the same system errors collapse to no such file or
    // failure there.
    for (std::uint32_t version : {3u, 6u}) {
        SftpSession s(server, home.Path());
        s.Init(version);
        for (const auto& c : cases) {
            const auto id = s.Send(c.type, [&](net::WireWriter& w) {
                w.String(c.path);
                // Version 3 OPEN sends pflags READ and empty attributes. Version 6 sends desired
                // access 1, flags 2 (open existing), empty attribute flags and type byte 1.
                if (c.type == 3 && version == 3) w.U32(0x1).U32(0);               // READ, no attributes
                if (c.type == 3 && version == 6) w.U32(0x1).U32(2).U32(0).U8(1);  // open existing
                // MKDIR always carries attribute flags. STAT gains a flags field from version 4,
                // and MKDIR attributes gain a type byte (2) from version 4.
                if (c.type == 14 || (c.type == 17 && version >= 4)) w.U32(0);
                if (c.type == 14 && version >= 4) w.U8(2);
            });
            EXPECT_EQ(s.NextStatus(id), version == 3 ? c.v3 : c.v6) << int(c.type) << " " << c.path << " v" << version;
        }
        const auto id = s.Send(18, [&](net::WireWriter& w) {
            w.String("/missing").String("/x");
            // RENAME of a missing source gets no such file in both versions.
            if (version >= 5) w.U32(0);
        });
        EXPECT_EQ(s.NextStatus(id), erNoSuchFile) << "RENAME v" << version;
    }
}

// The OpenSSH extensions, each kept inside the home.
TEST_F(SftpServerTest, OpenSshExtensions) {
    mkdir(Local("d").c_str(), 0755);
    WriteFile(Local("d/t"), "target");
    WriteFile(Local("old"), "old");
    TempDir outside;
    WriteFile(outside.Path() + "/secret", "s");
    symlink(outside.Path().c_str(), Local("out").c_str());
    SftpSession s(server, home.Path());
    s.Init(3);
    // ext sends an EXTENDED request with the given name, then calls fields to write that request's
    // own data.
    auto ext = [&](const char* name, auto fields) {
        return s.Send(200, [&](net::WireWriter& w) {
            w.String(name);
            fields(w);
        });
    };
    // two builds a writer for two string fields. It copies the pointers, so the literals must
    // outlive the call, which string literals do.
    auto two = [](const char* a, const char* b) { return [=](net::WireWriter& w) { w.String(a).String(b); }; };
    EXPECT_EQ(s.NextStatus(ext("posix-rename@openssh.com", two("/d/t", "/old"))), erOk);
    EXPECT_EQ(ReadFileText(Local("old")), "target");
    EXPECT_FALSE(std::filesystem::exists(Local("d/t")));
    // The rename is refused when the target lies behind the link that leads outside, and a missing
    // source gets no such file.
    EXPECT_EQ(s.NextStatus(ext("posix-rename@openssh.com", two("/old", "/out/x"))), erPermissionDenied);
    EXPECT_EQ(s.NextStatus(ext("posix-rename@openssh.com", two("/nothing", "/x"))), erNoSuchFile);

    EXPECT_EQ(s.NextStatus(ext("hardlink@openssh.com", two("/old", "/d/hard"))), erOk);
    struct stat st {};
    ASSERT_EQ(stat(Local("old").c_str(), &st), 0);
    // A link count of 2 shows that the hard link refers to the same file rather than to a copy.
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(s.NextStatus(ext("hardlink@openssh.com", two("/old", "/out/hard"))), erPermissionDenied);
    // Hard links are refused in both directions: into the outside folder, and from a file reached
    // through it.
    EXPECT_EQ(s.NextStatus(ext("hardlink@openssh.com", two("/out/secret", "/p"))), erPermissionDenied);
    EXPECT_FALSE(std::filesystem::exists(outside.Path() + "/x"));
    EXPECT_FALSE(std::filesystem::exists(outside.Path() + "/hard"));

    for (const char* name : {"statvfs@openssh.com", "limits@openssh.com"}) {
        const auto id = ext(name, [&](net::WireWriter& w) {
            // The first letter picks out statvfs, which takes a path. The limits request has no
            // fields.
            if (name[0] == 's') w.String("/d");
        });
        Reply r = s.Next();
        ASSERT_EQ(r.type, 201) << name;
        auto in = r.Reader();
        EXPECT_EQ(in.U32(), id);
        std::vector<std::uint64_t> v;
        while (!in.Empty()) v.push_back(in.U64());
        if (name[0] == 's') {
            ASSERT_EQ(v.size(), 11u);
            EXPECT_GT(v[0], 0u);  // block size
        } else {
            // The write limit (256 KiB) is the handler's own, not a shared limit.
            EXPECT_EQ(v, (std::vector<std::uint64_t>{limits::kSftpMaxMessage, limits::kSftpMaxReadLength, 256 * 1024,
                                                     limits::kSftpMaxHandles}));
        }
    }
    const std::string h = s.Open("/old", 0x1 | 0x2);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(s.NextStatus(ext("fsync@openssh.com", [&](net::WireWriter& w) { w.String(h); })), erOk);
    ext("fstatvfs@openssh.com", [&](net::WireWriter& w) { w.String(h); });
    Reply fs = s.Next();
    EXPECT_EQ(fs.type, 201);
    // The fstatvfs reply body is the 4-byte id followed by the same 11 U64 values as statvfs.
    EXPECT_EQ(fs.body.size(), 4u + 11 * 8);
    EXPECT_EQ(s.NextStatus(ext("fsync@openssh.com", [](net::WireWriter& w) { w.String("bogus"); })), erNoSuchFile);

    // lsetstat changes the link's own times, not its target's.
    symlink("old", Local("ln").c_str());
    EXPECT_EQ(
        s.NextStatus(ext("lsetstat@openssh.com", [](net::WireWriter& w) { w.String("/ln").U32(0x8).U32(7).U32(8); })),
        erOk);
    ASSERT_EQ(lstat(Local("ln").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 8);
    ASSERT_EQ(stat(Local("ln").c_str(), &st), 0);
    // The link's target has a different modify time, so the change was not followed through the
    // link.
    EXPECT_NE(st.st_mtime, 8);

    // In expand-path, "~" is the home and ".." is resolved, so "~/d/../old" becomes "/old".
    const auto id = ext("expand-path@openssh.com", [](net::WireWriter& w) { w.String("~/d/../old"); });
    Reply r = s.Next();
    ASSERT_EQ(r.type, 104);
    auto in = r.Reader();
    EXPECT_EQ(in.U32(), id);
    EXPECT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.String(), "/old");
    EXPECT_EQ(s.NextStatus(ext("nothing@example.com", [](net::WireWriter&) {})), erOpUnsupported);
}

// From version 4 a STAT, LSTAT or FSTAT with flags 0 asks for every attribute.
TEST_F(SftpServerTest, StatWithFlagsZeroGivesTheFieldsEveryClientReads) {
    WriteFile(Local("f"), "12345");
    SftpSession s(server, home.Path());
    s.Init(6);
    // The file is opened for read with flags 2 (open existing), so FSTAT has a handle to use.
    const std::string h = s.Open("/f", 0x1, 2);
    ASSERT_FALSE(h.empty());
    for (std::uint8_t type : {7, 8, 17}) {
        // Type 7 is LSTAT, 8 is FSTAT (sent with the handle) and 17 is STAT. Each sends a flags
        // field of 0.
        const auto id = s.Send(type, [&](net::WireWriter& w) { w.String(type == 8 ? h : "/f").U32(0); });
        Reply r = s.Next();
        ASSERT_EQ(r.type, 105) << int(type);
        auto in = r.Reader();
        EXPECT_EQ(in.U32(), id);
        const TSFTPFileAttributes a = ReadAttributes(in, 6);
        for (auto attr : {aSize, aPermissions, aModifyTime, aOwnerGroup, aAccessTime})
            EXPECT_TRUE(a.Has(attr)) << int(type) << " lacks " << attr;
        // Asking for every attribute still leaves out subsecond times.
        EXPECT_FALSE(a.Has(aSubsecondTimes));
        EXPECT_EQ(a.Size, 5u);
    }
}

#ifndef _WIN32
// Only "/" separates and " " is a name: every name a local user can make is reached as
// itself, never as another file.
TEST_F(SftpServerTest, PosixNamesAreReachedAsThemselves) {
    mkdir(Local("x").c_str(), 0755);
    WriteFile(Local("x/y"), "in folder");
    // "x\\y" is a single file whose name contains a backslash, next to the file y inside folder x.
    WriteFile(Local("x\\y"), "backslash");
    mkdir(Local("d").c_str(), 0755);
    // The folder named by one space sits beside d/notes.txt. A trimmed name would reach the wrong
    // file.
    mkdir(Local("d/ ").c_str(), 0755);
    WriteFile(Local("d/notes.txt"), "keep");
    WriteFile(Local("a:b.txt"), "colon");
    SftpSession s(server, home.Path());
    s.Init(3);
    // read_all returns a marker string when the open is refused or no data comes back, so a
    // mismatch shows where the read went.
    auto read_all = [&](const std::string& path) {
        const std::string h = s.Open(path, 0x1);
        if (h.empty()) return std::string("<refused>");
        s.Send(5, [&](net::WireWriter& w) { w.String(h).U64(0).U32(100); });
        Reply r = s.Next();
        auto in = r.Reader();
        in.U32();
        return r.type == 103 ? in.String() : std::string("<no data>");
    };
    EXPECT_EQ(read_all("/x\\y"), "backslash");
    EXPECT_EQ(read_all("a:b.txt"), "colon");
    // Removing the backslash name deletes only that file; x/y must remain.
    EXPECT_EQ(s.NextStatus(s.Send(13, [](net::WireWriter& w) { w.String("/x\\y"); })), erOk);
    EXPECT_FALSE(std::filesystem::exists(Local("x\\y")));
    EXPECT_EQ(ReadFileText(Local("x/y")), "in folder");
    // Creating with truncation inside the space-named folder must not touch d/notes.txt, which
    // keeps "keep".
    const std::string h = s.Open("/d/ /notes.txt", 0x2 | 0x8 | 0x10);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(s.NextStatus(s.Send(6, [&](net::WireWriter& w) { w.String(h).U64(0).String("new"); })), erOk);
    EXPECT_EQ(ReadFileText(Local("d/ /notes.txt")), "new");
    EXPECT_EQ(ReadFileText(Local("d/notes.txt")), "keep");
}
#endif

// A file being written (by another SFTP session, or by an FTP upload in the same process
// table) is neither cut, replaced nor removed under its writer; the writer's bytes stay.
TEST_F(SftpServerTest, FileBeingWrittenIsNotCutReplacedOrRemoved) {
    WriteFile(Local("other"), "other");
    WriteFile(Local("ftp.bin"), "ftp upload");
    // Both sessions share the fixture's server; the writer uses version 3 and bob uses version 6.
    SftpSession writer(server, home.Path()), bob(server, home.Path());
    writer.Init(3);
    bob.Init(6);
    const std::string h = writer.Open("/up.bin", 0x2 | 0x8 | 0x10);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(writer.NextStatus(writer.Send(6, [&](net::WireWriter& w) { w.String(h).U64(0).String("alice"); })), erOk);
    // An FTP upload holds its file in the same process-wide table.
    struct stat st {};
    ASSERT_EQ(stat(Local("ftp.bin").c_str(), &st), 0);
    platform::SharedOpen ftp_upload;
    // The upload is entered into the shared table by device and inode, as a writer that denies
    // other writers.
    ASSERT_TRUE(ftp_upload.Acquire(st.st_dev, st.st_ino, {.read = false, .write = true, .deny_write = true}));
    for (const char* target : {"/up.bin", "/ftp.bin"}) {
        const std::string t = target;
        std::string msg;
        // SETSTAT size 0
        EXPECT_EQ(bob.NextStatus(bob.Send(9, [&](net::WireWriter& w) { w.String(t).U32(0x1).U8(1).U64(0); }), &msg),
                  erFailure)
            << t;
        EXPECT_EQ(msg, "The file is in use by another session");
        // REMOVE, posix-rename onto the file, and RENAME with flag 1 (overwrite) onto the file all
        // fail while the file is held.
        EXPECT_EQ(bob.NextStatus(bob.Send(13, [&](net::WireWriter& w) { w.String(t); })), erFailure) << t;
        EXPECT_EQ(
            bob.NextStatus(bob.Send(
                200, [&](net::WireWriter& w) { w.String("posix-rename@openssh.com").String("/other").String(t); })),
            erFailure)
            << t;
        EXPECT_EQ(bob.NextStatus(bob.Send(18, [&](net::WireWriter& w) { w.String("/other").String(t).U32(1); })),
                  erFailure)
            << t;
        long status = -1;
        // write access, create or truncate, blocking nobody
        EXPECT_TRUE(bob.Open(t, 0x2, 1, &status).empty()) << t;
        EXPECT_EQ(status, erFailure) << t;
    }
    // The writer's handle still works after bob's refused attempts, so "!" lands at offset 5.
    EXPECT_EQ(writer.NextStatus(writer.Send(6, [&](net::WireWriter& w) { w.String(h).U64(5).String("!"); })), erOk);
    EXPECT_EQ(writer.NextStatus(writer.Send(4, [&](net::WireWriter& w) { w.String(h); })), erOk);
    EXPECT_EQ(ReadFileText(Local("up.bin")), "alice!");
    EXPECT_EQ(ReadFileText(Local("ftp.bin")), "ftp upload");
    EXPECT_EQ(ReadFileText(Local("other")), "other");
    // The writer itself may still cut its own file, and once it is closed anyone may.
    EXPECT_EQ(bob.NextStatus(bob.Send(13, [&](net::WireWriter& w) { w.String("/up.bin"); })), erOk);
    ftp_upload.Release();
    EXPECT_EQ(bob.NextStatus(bob.Send(13, [&](net::WireWriter& w) { w.String("/ftp.bin"); })), erOk);
}

// A version 6 allocation reserves the space or answers why not; the reply shows what the
// file really holds on disk.
TEST_F(SftpServerTest, AllocationSizeIsReservedOrRefused) {
    SftpSession s(server, home.Path());
    s.Init(6);
    // The file is created empty with flags 1 (create or truncate), giving a handle to allocate on.
    const std::string h = s.Open("/a", 0x2, 1);
    ASSERT_FALSE(h.empty());
    auto allocate = [&](std::uint8_t type, const std::string& target, std::uint64_t bytes) {
        // Attribute flag 0x400 with type byte 1, followed by a U64 byte count.
        return s.NextStatus(s.Send(type, [&](net::WireWriter& w) { w.String(target).U32(0x400).U8(1).U64(bytes); }));
    };
    // FSETSTAT (type 10) reserves 3 << 20, which is 3145728 bytes, on the handle.
    EXPECT_EQ(allocate(10, h, 3 << 20), erOk);
    // FSTAT asks for SIZE and the allocation field together.
    s.Send(8, [&](net::WireWriter& w) { w.String(h).U32(0x1 | 0x400); });
    Reply r = s.Next();
    ASSERT_EQ(r.type, 105);
    auto in = r.Reader();
    in.U32();
    const TSFTPFileAttributes a = ReadAttributes(in, 6);
    // Reserving space does not change the file's size; only the allocation grows.
    EXPECT_EQ(a.Size, 0u);
    EXPECT_GE(a.AllocationSize, 3u << 20);
    // Far beyond any free space: the file system's refusal is the answer.
    EXPECT_NE(allocate(9, "/a", std::uint64_t{1} << 60), erOk);
    // 1 << 63 is one past the largest signed 64-bit value and gets invalid parameter.
    EXPECT_EQ(allocate(9, "/a", std::uint64_t{1} << 63), erInvalidParameter);
}

// A folder moved up must not take along a link that then leads out of the home.
TEST_F(SftpServerTest, MovingAFolderUpKeepsItsLinksInside) {
    mkdir(Local("d1").c_str(), 0755);
    mkdir(Local("d1/d2").c_str(), 0755);
    mkdir(Local("d1/d2/deep").c_str(), 0755);
    // From d1/d2, "../.." reaches the home, and "../../.." from d1/d2/deep reaches the home as
    // well. "../x" reaches d1/x.
    symlink("../..", Local("d1/d2/up").c_str());
    symlink("../../..", Local("d1/d2/deep/up").c_str());
    symlink("../x", Local("d1/d2/ok").c_str());
    SftpSession s(server, home.Path());
    s.Init(3);
    auto rename = [&](const char* from, const char* to) {
        return s.NextStatus(s.Send(18, [&](net::WireWriter& w) { w.String(from).String(to); }));
    };
    // Moved to /moved, "up" would resolve to the home's parent, so the whole rename is refused and
    // nothing moves.
    EXPECT_EQ(rename("/d1/d2", "/moved"), erPermissionDenied);
    EXPECT_TRUE(std::filesystem::is_directory(Local("d1/d2")));
    EXPECT_FALSE(std::filesystem::exists(Local("moved")));
    // A move at the same depth keeps every link where it led, so it is allowed.
    EXPECT_EQ(rename("/d1/d2", "/d1/same-depth"), erOk);
    unlink(Local("d1/same-depth/up").c_str());
    EXPECT_EQ(rename("/d1/same-depth", "/moved"), erPermissionDenied);  // the deeper link still leads out
    unlink(Local("d1/same-depth/deep/up").c_str());
    // Once both links that climb are gone, the move goes through. "ok" then points at home/x,
    // inside the home.
    EXPECT_EQ(rename("/d1/same-depth", "/moved"), erOk);
    EXPECT_TRUE(std::filesystem::is_symlink(Local("moved/ok")));
}

// expand-path of "~user", the home's "..", and links a local user planted.
TEST_F(SftpServerTest, HomeViewsShowNothingOfTheFoldersAround) {
    mkdir(Local("d").c_str(), 0755);
    WriteFile(Local("d/t"), "t");
    // These are links made directly on disk: one to an absolute path outside, one to an absolute
    // host path inside the home, and one climbing three folders from d (two above the home).
    symlink("/etc/passwd", Local("abs-out").c_str());
    symlink(Local("d/t").c_str(), Local("abs-in").c_str());
    symlink("../../../etc", Local("d/rel-out").c_str());
    SftpSession s(server, home.Path());
    s.Init(3);
    // When ext is given, the request is EXTENDED with that name before the path. Any non-NAME
    // reply returns a marker and passes the status back.
    auto name_of = [&](std::uint8_t type, const char* ext, const char* path, long* status = nullptr) {
        const auto id = s.Send(type, [&](net::WireWriter& w) {
            if (ext) w.String(ext);
            w.String(path);
        });
        Reply r = s.Next();
        auto in = r.Reader();
        EXPECT_EQ(in.U32(), id);
        if (r.type != 104) {
            if (status) *status = in.U32();
            return std::string("<status>");
        }
        in.U32();
        return in.String();
    };
    // A tilde followed by a user name expands to the session's home, never to another folder.
    EXPECT_EQ(name_of(200, "expand-path@openssh.com", "~alice"), "/");
    EXPECT_EQ(name_of(200, "expand-path@openssh.com", "~alice/d"), "/d");
    // The absolute host path inside the home comes back as a home-relative "/d/t".
    EXPECT_EQ(name_of(19, nullptr, "/abs-in"), "/d/t");
    for (const char* planted : {"/abs-out", "/d/rel-out"}) {
        long status = -1;
        EXPECT_EQ(name_of(19, nullptr, planted, &status), "<status>") << planted;
        EXPECT_EQ(status, erPermissionDenied) << planted;
    }
    // The home's ".." shows the home's own attributes.
    const std::string dir = s.OpenDir("/");
    s.Send(12, [&](net::WireWriter& w) { w.String(dir); });
    Reply r = s.Next();
    ASSERT_EQ(r.type, 104);
    auto in = r.Reader();
    in.U32();
    const std::uint32_t count = in.U32();
    std::map<std::string, TSFTPFileAttributes> seen;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string n = in.String();
        // This skips the version 3 long name.
        in.String();
        seen[n] = ReadAttributes(in, 3);
    }
    ASSERT_TRUE(seen.count(".") && seen.count(".."));
    // The ".." entry repeats the home's permissions, owner and modify time, so nothing of the
    // folder above the home is shown.
    EXPECT_EQ(seen[".."].Permissions, seen["."].Permissions);
    EXPECT_EQ(seen[".."].Uid, seen["."].Uid);
    EXPECT_EQ(seen[".."].ModifyTime, seen["."].ModifyTime);
}

}  // namespace
}  // namespace quay::ssh
