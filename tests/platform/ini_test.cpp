// settings.ini text editing and the locked atomic file rewrite.
#include "platform/error.h"
#include "platform/ini_file.h"
#include "platform/ini_text.h"
#include "platform/limits.h"
#include "tests/platform/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>
#include <vector>

using namespace quay::platform;
using quay::testing::ReadFile;
using quay::testing::TempDir;
using quay::testing::WriteFile;

// Checks IniFind, IniSet and IniDelete on in-memory strings, then ReadIniString, WriteIniString
// and DeleteIniKey on real files in a TempDir. The text tests fix the parsing rules: a byte order
// mark and CRLF are accepted, section and key names match without regard to case, the first copy
// of a key wins, comment lines are skipped and quotes are stripped. The file tests check several
// things. A rewrite keeps untouched lines and the file's mode and leaves only the file and a
// sibling .lock file behind. Threads and a forked process writing at once lose no key. Failed or
// oversized inputs leave the file as it was.
TEST(IniText, FindsValues) {
    struct Row {
        const char* text;
        const char* key;
        std::optional<std::string> want;
    };
    // Every row is looked up in section Settings. want is nullopt where the key must be absent and
    // an empty string where the key is present with no value, so the two cases stay distinct.
    const std::array rows{
        Row{"[Settings]\nFTPPort=2121\n", "FTPPort", "2121"},
        Row{"\xEF\xBB\xBF[Settings]\r\nFTPPort=2121\r\n", "FTPPort", "2121"},  // BOM, CRLF
        Row{"[settings]\nftpport = 2121 \n", "FTPPort", "2121"},               // case, blanks
        Row{"[Other]\nFTPPort=1\n[Settings]\nFTPPort=2\n", "FTPPort", "2"},    // other section
        Row{"[Settings]\nFTPPort=1\nFTPPort=2\n", "FTPPort", "1"},             // first wins
        Row{"[Settings]\n;FTPPort=1\n#FTPPort=2\n", "FTPPort", std::nullopt},  // comments
        Row{"[Settings]\nLanguage=\"de\"\n", "Language", "de"},                // quotes
        Row{"[Settings]\nFTPPort=\n", "FTPPort", ""},
        Row{"FTPPort=1\n[Settings]\n", "FTPPort", std::nullopt},  // outside section
        Row{"[Settings]\nFTPPort=7", "FTPPort", "7"},             // no final newline
        Row{"", "FTPPort", std::nullopt},
    };
    // Streaming the text makes a failing row identifiable in the output.
    for (const auto& [text, key, want] : rows) EXPECT_EQ(IniFind(text, "Settings", key), want) << text;
}

TEST(IniText, SetChangesOneLineAndKeepsTheRest) {
    struct Row {
        const char* before;
        const char* after;
    };
    // A changed key keeps its line ending but takes the spelling passed in, so ftpport becomes
    // FTPPort. A new key goes after the section's last entry line, before a blank line, and ends
    // with CRLF in the CRLF text. A missing section is appended with LF lines, after a newline is
    // added to an unterminated last line.
    const std::array rows{
        Row{"", "[Settings]\nFTPPort=99\n"},
        Row{"; comment\n[Settings]\r\nftpport=21\r\nX=1\r\n[B]\r\n",
            "; comment\n[Settings]\r\nFTPPort=99\r\nX=1\r\n[B]\r\n"},
        Row{"\xEF\xBB\xBF[Settings]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n",
            "\xEF\xBB\xBF[Settings]\r\nX=1\r\nFTPPort=99\r\n\r\n[B]\r\nY=2\r\n"},
        Row{"[A]\nZ=1", "[A]\nZ=1\n[Settings]\nFTPPort=99\n"},
        Row{"[Settings]", "[Settings]\nFTPPort=99\n"},
    };
    for (const auto& [before, after] : rows) EXPECT_EQ(IniSet(before, "Settings", "FTPPort", "99"), after) << before;
}

TEST(IniText, RefusesLineBreaksThatWouldAddLines) {
    // A value holding a newline would place a second key, FTPPort=1, on a line of its own, so
    // IniSet throws instead.
    EXPECT_THROW(IniSet("", "Settings", "Language", "en\nFTPPort=1"), PlatformError);
    EXPECT_THROW(IniSet("", "Settings", "Lang\r", "en"), PlatformError);
    // A ']' in a section name would end the header early, and an empty key would write a line with
    // no name; both are refused the same way.
    EXPECT_THROW(IniSet("", "Set]tings", "Language", "en"), PlatformError);
    EXPECT_THROW(IniSet("", "Settings", "", "en"), PlatformError);
}

TEST(IniText, DeleteRemovesEveryCopyOfTheKeyOnly) {
    bool removed = false;
    // Key matching ignores case, so both the vaultpassword and VaultPassword lines in Settings go,
    // together with their CRLF endings, while the copy under [O] stays.
    EXPECT_EQ(IniDelete("[Settings]\r\nA=1\r\nvaultpassword=x\r\nB=2\r\nVaultPassword=y\r\n[O]\r\nVaultPassword=z\r\n",
                        "Settings", "VaultPassword", &removed),
              "[Settings]\r\nA=1\r\nB=2\r\n[O]\r\nVaultPassword=z\r\n");
    EXPECT_TRUE(removed);
    // With no match the text comes back unchanged and removed is set to false, not merely left at
    // its earlier true.
    EXPECT_EQ(IniDelete("[Settings]\nA=1\n", "Settings", "VaultPassword", &removed), "[Settings]\nA=1\n");
    EXPECT_FALSE(removed);
}

TEST(IniFile, WritesThroughACopyAndKeepsOtherLines) {
    TempDir dir;
    const std::string path = dir.path() + "settings.ini";
    // A file that does not exist reads as nullopt rather than throwing.
    EXPECT_EQ(ReadIniString(path, "Settings", "FTPPort"), std::nullopt);
    // The file starts with a comment line and CRLF endings. Its mode is set to 0640 so the check
    // below can show that the rewrite carries the mode over.
    WriteFile(path, "# mine\r\n[Settings]\r\nLanguage=fr\r\n");
    ::chmod(path.c_str(), 0640);
    WriteIniString(path, "Settings", "FTPPort", "2121");
    EXPECT_EQ(ReadFile(path), "# mine\r\n[Settings]\r\nLanguage=fr\r\nFTPPort=2121\r\n");
    EXPECT_EQ(ReadIniString(path, "Settings", "FTPPort"), "2121");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
    EXPECT_TRUE(DeleteIniKey(path, "Settings", "Language"));
    // A second delete of the same key reports false, since nothing was removed.
    EXPECT_FALSE(DeleteIniKey(path, "Settings", "Language"));
    EXPECT_EQ(ReadFile(path), "# mine\r\n[Settings]\r\nFTPPort=2121\r\n");
    // Only the file and its lock file remain: no temporary copies left behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // Sorting makes the comparison independent of the directory's listing order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

TEST(IniFile, ConcurrentWritersLoseNoKey) {
    TempDir dir;
    const std::string path = dir.path() + "settings.ini";
    // A second process edits the same file at the same time (forked before any thread).
    const pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < 10; ++i) WriteIniString(path, "Settings", "Child", std::to_string(i));
        ::_exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Eight threads each write their own key ten times, racing the child's ten writes. A
            // rewrite that read the file outside the lock would drop other writers' keys.
            for (int i = 0; i < 10; ++i) WriteIniString(path, "Settings", "K" + std::to_string(t), std::to_string(i));
        });
    for (auto& th : threads) th.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    // Each key must hold its last value, 9, so no read-modify-write overwrote a later one.
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ReadIniString(path, "Settings", "K" + std::to_string(t)), "9");
    EXPECT_EQ(ReadIniString(path, "Settings", "Child"), "9");
}

TEST(IniFile, FailuresLeaveTheFileAlone) {
    TempDir dir;
    // The folder missing does not exist, so the write fails with PlatformError.
    EXPECT_THROW(WriteIniString(dir.path() + "missing/settings.ini", "Settings", "A", "1"), PlatformError);
    // A file at the size limit is read; one byte more reads as missing and is not
    // rewritten (and so not truncated).
    const std::string big = dir.path() + "big.ini";
    const std::string head = "[Settings]\nA=1\n#";
    // content is exactly kIniMaxFileSize bytes: the head plus kIniMaxFileSize minus head.size()
    // filler characters. They follow the head's '#', so they form one long comment line.
    std::string content = head + std::string(quay::limits::kIniMaxFileSize - head.size(), '#');
    WriteFile(big, content);
    EXPECT_EQ(ReadIniString(big, "Settings", "A"), "1");
    // One more byte puts the file over the limit.
    content.push_back('#');
    WriteFile(big, content);
    EXPECT_EQ(ReadIniString(big, "Settings", "A"), std::nullopt);
    // The write throws instead of treating the oversized file as empty and replacing it with a
    // one-key file; the check after it compares the content byte for byte.
    EXPECT_THROW(WriteIniString(big, "Settings", "A", "2"), PlatformError);
    EXPECT_EQ(ReadFile(big), content);
}
