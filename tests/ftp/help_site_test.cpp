// FEAT, HELP, SITE and STAT with a path, byte for byte as clients see them.
#include "tests/ftp/ftp_fixture.h"

namespace quay::ftp::test {
namespace {

class HelpSiteTest : public FtpServerTest {
protected:
    // Every test here runs against the default settings from FtpServerTest::Start.
    void SetUp() override { Start(); }
};

// FEAT is answered before login; the whole text, spelling included, must match byte for byte.
TEST_F(HelpSiteTest, FeatListsTheFeaturesBeforeLogin) {
    auto c = Connect();
    EXPECT_EQ(
        c->Cmd("FEAT"),
        "211-Extensions supported:\r\n"
        " EPRT\r\n EPSV\r\n LIST -laT\r\n MDTM\r\n MFMT\r\n MLSD\r\n MLST size*;Type*;Modify*\r\n OPTS MLST;UTF8\r\n"
        " REST STREAM\r\n SITE ZONE\r\n SIZE\r\n SPSV\r\n STAT -laT\r\n TVFS\r\n UTF8\r\n"
        " RFC 959 2389 2577 3659\r\n"
        "211 End of extentions.\r\n");
}

// The expected table holds 56 names: two rows of seven, then seven rows of six. The bare "214 "
// line ends the reply for ReadReply.
TEST_F(HelpSiteTest, HelpListsFiftySixNamesInNineRows) {
    auto c = Connect();
    EXPECT_EQ(c->Cmd("HELP"),
              "214-The following commands are recognized (* => unimplemented, + => extension).\r\n"
              "214-    ABOR      EPSV      MLSD      NOOP      RETR      STOR      XPWD      \r\n"
              "214-    ACCT*     FEAT      MLST      OPTS      RMD       STOU      XRMD      \r\n"
              "214-    ALLO      HELP      MODE      PASS      RNFR      STRU      \r\n"
              "214-    APPE      LIST      MRCP*     PASV      RNTO      SYST      \r\n"
              "214-    CDUP      MAIL*     MRSQ*     PORT      SITE      TYPE      \r\n"
              "214-    CLNT      MDTM      MSAM*     PWD       SIZE      USER      \r\n"
              "214-    CWD       MFMT      MSND*     QUIT      SMNT*     XCUP      \r\n"
              "214-    DELE      MKD       MSOM*     REIN      SPSV      XCWD      \r\n"
              "214-    EPRT      MLFL*     NLST      REST      STAT      XMKD      \r\n"
              "214 \r\n");
    // The argument is matched without regard to case ("help type", "HELP mdtm"); a name not in the
    // table gets 502 with the name echoed as typed.
    const ReplyRow rows[] = {
        {"HELP RETR", "214 Syntax: RETR <sp> file-name\r\n"},
        {"help type", "214 Syntax: TYPE <sp> [ A | E | I | L ]\r\n"},
        {"HELP ACCT", "214 ACCT        (specify account); unimplemented.\r\n"},
        {"HELP mdtm", "214 Syntax: MDTM <sp> path-name\r\n"},
        {"HELP P@SW", "502 Unknown command P@SW.\r\n"},
        {"HELP MFCT", "502 Unknown command MFCT.\r\n"},
        {"HELP XAUT", "502 Unknown command XAUT.\r\n"},
    };
    ExpectReplies(*c, rows);
}

TEST_F(HelpSiteTest, SiteSubcommands) {
    auto c = Connect();
    // Only the reply's start is checked.
    const std::string zone = c->Cmd("SITE ZONE");
    EXPECT_EQ(zone.rfind("210 UTC", 0), 0u) << zone;
    // Before login, an unknown subcommand gets 500 while CHMOD gets 530, so the login check
    // applies only to subcommands that touch files.
    EXPECT_EQ(c->Cmd("SITE FOO bar"), "500 'SITE FOO bar': command not understood.\r\n");
    EXPECT_EQ(c->Cmd("SITE CHMOD 644 x"), "530 Not logged in.\r\n");
    c->Login();
    // After login, CHMOD with a missing file gets 550; a missing filename, the single non-octal
    // digit 9 or letters give the 501 syntax reply; a path climbing above the root gets 550.
    // ATTRIB and DIRSTYLE are rejected as invalid; the four others are refused as not implemented,
    // but UTIME with one argument falls back to the generic 500.
    const ReplyRow rows[] = {
        {"SITE HELP", "214-The following SITE commands are supported:\r\n214     CHMOD     ZONE      \r\n"},
        {"SITE CHMOD 644 x", "550 File not found\r\n"},
        {"SITE CHMOD 644", "501 Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename\r\n"},
        {"SITE CHMOD 9 f.txt", "501 Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename\r\n"},
        {"SITE CHMOD rw f.txt", "501 Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename\r\n"},
        {"SITE CHMOD 644 /../f.txt", "550 Access denied: path outside root\r\n"},
        {"SITE ATTRIB +R x", "500 Invalid SITE command.\r\n"},
        {"SITE DIRSTYLE", "500 Invalid SITE command.\r\n"},
        {"SITE UMASK 022", "550 \"UMASK\" Command not implemented.\r\n"},
        // Owner, group and times cannot be changed here, so these do not claim success.
        {"SITE CHOWN me x", "550 \"CHOWN\" Command not implemented.\r\n"},
        {"SITE CHGRP us x", "550 \"CHGRP\" Command not implemented.\r\n"},
        {"SITE UTIME 20240101000000 x", "550 \"UTIME\" Command not implemented.\r\n"},
        {"SITE UTIME x", "500 'UTIME x': command not understood.\r\n"},
    };
    ExpectReplies(*c, rows);
}

// SITE CHMOD sets the nine permission bits of files and folders (names may hold spaces);
// set-id and sticky bits are never set.
TEST_F(HelpSiteTest, SiteChmodSetsThePermissionBitsOnly) {
    // The name with a space checks that the filename is taken as everything after the permission
    // digits.
    WriteFile(root_dir / "a file.txt", "x");
    fs::create_directories(root_dir / "d");
    auto c = LoggedIn();
    struct Row {
        const char* line;
        const fs::path target;
        fs::perms perms;
    };
    // 4755 gives 0755 and 7777 gives 0777, so the set-id and sticky digits are dropped; 0700 shows
    // a leading zero is accepted, and "/d" shows a leading slash resolves from the root.
    const Row rows[] = {
        {"SITE CHMOD 640 a file.txt", root_dir / "a file.txt", fs::perms(0640)},
        {"SITE CHMOD 4755 a file.txt", root_dir / "a file.txt", fs::perms(0755)},
        {"SITE CHMOD 7777 d", root_dir / "d", fs::perms(0777)},
        {"site chmod 0700 /d", root_dir / "d", fs::perms(0700)},
    };
    for (const auto& [line, target, perms] : rows) {
        EXPECT_EQ(c->Cmd(line), "200 SITE CHMOD command successful.\r\n") << line;
        // The whole permission set is compared, so any extra bit left set fails the row.
        EXPECT_EQ(fs::status(target).permissions(), perms) << line;
    }
}

TEST_F(HelpSiteTest, StatWithAPathListsOnTheControlConnection) {
    fs::create_directories(root_dir / "d");
    WriteFile(root_dir / "d" / "f.txt", "abc");
    fs::permissions(root_dir / "d" / "f.txt", fs::perms(0664));
    auto c = LoggedIn();
    // The listing comes back on the control connection as one 213 multi-line reply. Only its start
    // and end are checked, since the date columns lie between them; the 0664 set above appears as
    // -rw-rw-r--.
    const std::string r = c->Cmd("STAT d");
    EXPECT_EQ(r.rfind("213-File status okay; about to open data connection.\r\ntotal 0\r\n-rw-rw-r--   1 root     root"
                      "            3 ",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find(" f.txt\r\n213 End of Status\r\n"), std::string::npos) << r;
    // A path that is not found gets 450, not a 213 reply.
    EXPECT_EQ(c->Cmd("STAT missing"), "450 Directory not found\r\n");
}

}  // namespace
}  // namespace quay::ftp::test
