// Day log file names, line formats, text sanitising and concurrent appends.
#include "platform/day_log.h"
#include "platform/fs.h"
#include "platform/limits.h"
#include "tests/platform/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace quay::platform;
using quay::testing::ReadFile;
using quay::testing::TempDir;

namespace {
// Months are taken 1-based and stored 0-based. tm_isdst = -1 lets mktime decide daylight saving
// for the date itself.
std::tm Tm(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return t;
}
LogClock::time_point At(int y, int mo, int d, int h, int mi, int s) {
    std::tm t = Tm(y, mo, d, h, mi, s);
    // mktime reads the fields as local time, so lines formatted from this point show the same
    // clock values back.
    return LogClock::from_time_t(std::mktime(&t));
}
}  // namespace

TEST(DayLog, Formats) {
    const std::tm t = Tm(2026, 3, 7, 9, 5, 2);
    // The file name carries the date as yyyymmdd. A file line is the date, the time, the bracketed
    // source and the text, ended by CR LF.
    EXPECT_EQ(DayLogFileName(t), "server-20260307.log");
    EXPECT_EQ(FormatLogTime(t), "09:05:02");
    EXPECT_EQ(FormatLogFileLine(t, "SFTP", "user alice logged in"),
              "2026-03-07 09:05:02 [SFTP] user alice logged in\r\n");
}

TEST(DayLog, ControlCharactersCannotForgeLines) {
    struct Row {
        std::string in, want;
    };
    // CR and LF become one ? each, so no forged line can start. NUL, tab, ESC and DEL each become
    // ?, and the rest of an escape sequence stays. NEL, U+2028 and U+2029 become a single ?
    // despite being multi-byte. Other valid UTF-8 and a lone lead byte are kept.
    const std::array rows{
        Row{"alice", "alice"},
        Row{"bob\r\n2026-01-01 00:00:00 [FTP] admin logged in", "bob??2026-01-01 00:00:00 [FTP] admin logged in"},
        Row{std::string("a\0b\tc\x1b[2J\x7f", 10), "a?b?c?[2J?"},
        Row{"x\xC2\x85y\xE2\x80\xA8z\xE2\x80\xA9", "x?y?z?"},  // NEL, U+2028, U+2029
        Row{"Stra\xC3\x9F"
            "e \xE4\xB8\xAD\xE6\x96\x87",
            "Stra\xC3\x9F"
            "e \xE4\xB8\xAD\xE6\x96\x87"},  // kept
        Row{"\xC2", "\xC2"},                // truncated sequence kept
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(SanitizeLogText(in), want) << in;
    // FormatLogFileLine applies the same sanitising to the text it is given.
    EXPECT_EQ(FormatLogFileLine(Tm(2026, 1, 1, 0, 0, 0), "FTP", "a\nb"), "2026-01-01 00:00:00 [FTP] a?b\r\n");
}

// Client text is cut to its budget at a character boundary, and the cut shows.
TEST(DayLog, LongClientFieldsAreCutAtACharacterBoundary) {
    EXPECT_EQ(CutLogField("alice"), "alice");
    EXPECT_EQ(CutLogField(std::string(256, 'u')), std::string(256, 'u'));
    // Past the 256-byte budget the rest goes, replaced by an ellipsis and the byte count cut:
    // 130000 − 256 = 129744.
    EXPECT_EQ(CutLogField(std::string(130000, 'u')), std::string(256, 'u') + "\xE2\x80\xA6(+129744 bytes)");
    // "\xE4\xB8\xAD" is one character: cut inside it, the whole character goes.
    EXPECT_EQ(CutLogField("ab\xE4\xB8\xAD", 4), "ab\xE2\x80\xA6(+3 bytes)");
    // With a budget of 5, "ab" plus the three-byte character fits exactly. With a budget of 4 the
    // character would split, so all 3 of its bytes go.
    EXPECT_EQ(CutLogField("ab\xE4\xB8\xAD", 5), "ab\xE4\xB8\xAD");
    // Here the budget ends just before the character, so the cut needs no backing up.
    EXPECT_EQ(CutLogField("abc\xE4\xB8\xAD", 3), "abc\xE2\x80\xA6(+3 bytes)");
}

TEST(DayLog, NextDayStartsANewFile) {
    TempDir dir;
    const std::string logs = dir.path() + "logs";
    // One second apart across the year's end, the lines land in two files chosen by date alone.
    // The third line appends to the second file.
    ASSERT_TRUE(AppendDayLogLine(logs, "FTP", "before", At(2026, 12, 31, 23, 59, 59)));
    ASSERT_TRUE(AppendDayLogLine(logs, "ACCT", "after", At(2027, 1, 1, 0, 0, 0)));
    ASSERT_TRUE(AppendDayLogLine(logs, "UPDATE", "again", At(2027, 1, 1, 0, 0, 1)));
    EXPECT_EQ(ReadFile(logs + "/server-20261231.log"), "2026-12-31 23:59:59 [FTP] before\r\n");
    EXPECT_EQ(ReadFile(logs + "/server-20270101.log"),
              "2027-01-01 00:00:00 [ACCT] after\r\n2027-01-01 00:00:01 [UPDATE] again\r\n");
}

TEST(DayLog, UnwritableFolderIsSilent) {
    TempDir dir;
    quay::testing::WriteFile(dir.path() + "logs", "a file where the folder should be");
    // Failure returns false instead of throwing, both for a file standing in for the folder and
    // for a folder that cannot be created under /proc.
    EXPECT_FALSE(AppendDayLogLine(dir.path() + "logs", "FTP", "lost", LogClock::now()));
    EXPECT_FALSE(AppendDayLogLine("/proc/quay-logs", "FTP", "lost", LogClock::now()));
}

TEST(DayLog, ManyThreadsLoseAndInterleaveNothing) {
    TempDir dir;
    const std::string logs = dir.path() + "logs";
    const auto now = At(2026, 6, 1, 12, 0, 0);
    constexpr int kThreads = 8, kLines = 250;
    // Long lines make torn writes visible if appends were not whole.
    const std::string pad(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                AppendDayLogLine(logs, "FTP", "t" + std::to_string(t) + " n" + std::to_string(i) + " " + pad, now);
        });
    for (auto& th : threads) th.join();

    std::istringstream in(ReadFile(logs + "/server-20260601.log"));
    std::set<std::string> seen;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // getline strips the LF, so each line is the 26-character stamp and "[FTP] " prefix, then
        // the tag, a space, the pad and the CR.
        ASSERT_EQ(line.substr(0, 26), "2026-06-01 12:00:00 [FTP] ") << line;
        ASSERT_TRUE(line.size() > pad.size() && line.compare(line.size() - pad.size() - 1, pad.size(), pad) == 0 &&
                    line.back() == '\r')
            << line;
        // The count removes the prefix, the pad, the space and the CR, leaving "tN nM". 2000
        // distinct tags out of 2000 lines shows none was lost, doubled or torn.
        seen.insert(line.substr(26, line.size() - 26 - pad.size() - 2));
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(DayLog, ClientFieldsAreCutAtACharacterBoundary) {
    EXPECT_EQ(CutLogField("short"), "short");
    EXPECT_EQ(CutLogField(std::string(256, 'a')), std::string(256, 'a'));
    // 8192 − 256 = 7936 bytes reported as cut.
    EXPECT_EQ(CutLogField(std::string(8192, 'a')), std::string(256, 'a') + "\xE2\x80\xA6(+7936 bytes)");
    // "é" is two bytes; a cut inside it backs up to the character's start.
    EXPECT_EQ(CutLogField("ab\xC3\xA9z", 3), "ab\xE2\x80\xA6(+3 bytes)");
    // A budget of 4 falls inside the second three-byte character. The first character is kept and
    // the second's 3 bytes are dropped.
    EXPECT_EQ(CutLogField("\xE6\x97\xA5\xE6\x9C\xAC", 4), "\xE6\x97\xA5\xE2\x80\xA6(+3 bytes)");
}

TEST(DayLog, RepeatsAreCountedAndTheDayIsCapped) {
    TempDir dir;
    const std::string logs = dir.path() + "logs";
    const auto t0 = At(2026, 6, 2, 12, 0, 0);
    // Only the first of 1000 identical lines is written. The other 999 are reported as one count
    // line once a different message arrives.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(AppendDayLogLine(logs, "FTP", "[login FAILED] x @ 10.0.0.1", t0));
    ASSERT_TRUE(AppendDayLogLine(logs, "FTP", "other", t0));
    // Repeats that go on are counted out at least every so often.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendDayLogLine(logs, "FTP", "again", t0 + std::chrono::seconds(i * 20)));
    EXPECT_EQ(ReadFile(logs + "/server-20260602.log"),
              "2026-06-02 12:00:00 [FTP] [login FAILED] x @ 10.0.0.1\r\n"
              "2026-06-02 12:00:00 [FTP] last message repeated 999 times\r\n"
              "2026-06-02 12:00:00 [FTP] other\r\n"
              "2026-06-02 12:00:00 [FTP] again\r\n"
              "2026-06-02 12:00:40 [FTP] last message repeated 2 times\r\n");

    // A day file near its cap takes one more line saying so, then nothing.
    const std::string full = logs + "/server-20260603.log";
    {
        std::FILE* f = std::fopen(full.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The day file is pre-sized to 60 bytes below the cap. The 32-byte "fits" line still goes
        // in, the cap notice follows it, and all ten later lines are dropped.
        ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(quay::limits::kDayLogMaxBytes - 60)), 0);
        std::fclose(f);
    }
    const auto t1 = At(2026, 6, 3, 8, 0, 0);
    ASSERT_TRUE(AppendDayLogLine(logs, "FTP", "fits", t1));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(AppendDayLogLine(logs, "FTP", "dropped " + std::to_string(i), t1));
    std::string tail(4096, '\0');
    {
        std::FILE* f = std::fopen(full.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Reading starts where the padding ends, so the tail holds only the lines this test
        // appended.
        std::fseek(f, static_cast<long>(quay::limits::kDayLogMaxBytes - 60), SEEK_SET);
        tail.resize(std::fread(tail.data(), 1, tail.size(), f));
        std::fclose(f);
    }
    EXPECT_EQ(tail,
              "2026-06-03 08:00:00 [FTP] fits\r\n"
              "2026-06-03 08:00:00 [FTP] day log capped at 67108864 bytes; later lines of this day are dropped\r\n");
    // The next day starts afresh.
    ASSERT_TRUE(AppendDayLogLine(logs, "FTP", "next", At(2026, 6, 4, 0, 0, 0)));
    // A new date opens a new file, and the earlier day's cap does not carry over to it.
    EXPECT_EQ(ReadFile(logs + "/server-20260604.log"), "2026-06-04 00:00:00 [FTP] next\r\n");
}
