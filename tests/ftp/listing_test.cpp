// Listing lines: Unix long format with its columns and six-month rule, ordering and
// duplicates, names, MS-DOS and EPLF lines, and the machine facts.
#include "ftp/listing.h"
#include "platform/path_rules.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>

namespace quay::ftp {
namespace {

// timegm reads the fields as UTC whatever TZ holds, so the expected values do not depend on the
// machine's zone; tm_wday and tm_yday are ignored.
std::time_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Every test runs with TZ forced to UTC, so any local-time formatting gives the same clock as the
// Utc() values; tzset must follow each setenv for the change to take effect.
class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_tz_ = tz ? tz : "";
        // Whether TZ existed is kept apart from its text, because an unset TZ and an empty one
        // differ; TearDown unsets it rather than setting "".
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // Only name, size, UTC time and type are filled; the other fields keep their defaults, which
    // the expected lines show as rw-rw-r--, one link and owner and group root.
    static TFTPListOutputItem Item(const std::string& name, std::int64_t size, std::time_t when,
                                   TDirItemType type = TDirItemType::ditFile) {
        TFTPListOutputItem i;
        i.FileName = name;
        i.Size = size;
        i.ModifiedDateGMT = when;
        i.ItemType = type;
        return i;
    }

private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST_F(ListingTest, UnixLongLinesOfFilesAndFolders) {
    TFTPListOutput out;
    out.ExportTotalLine = true;
    out.Items.push_back(Item("report.txt", 1234, Utc(2026, 12, 5, 14, 30)));
    out.Items.push_back(Item("photos", 0, Utc(2026, 12, 5, 14, 30), TDirItemType::ditDirectory));
    // A folder's size is shown as 512 even though 0 was stored; dates within six months of now
    // show hour and minute.
    const auto lines = out.ListLines(true, Utc(2026, 12, 13, 10));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "total 0",
                         "drw-rw-r--   1 root     root          512 Dec 05 14:30 photos",
                         "-rw-rw-r--   1 root     root         1234 Dec 05 14:30 report.txt",
                     }));
    // The size column grows to fit twelve digits; a date older than six months shows a year in
    // place of the time.
    EXPECT_EQ(UnixLongLine(Item("big", 123456789012, Utc(2024, 3, 3)), false, Utc(2026, 12, 13)),
              "-rw-rw-r--   1 root     root     123456789012 Mar 03  2024 big");
    // With true (the -T form), the line carries seconds and the year even for this old date.
    EXPECT_EQ(UnixLongLine(Item("t", 1, Utc(2024, 3, 3, 1, 2, 3)), true, Utc(2026, 12, 13)),
              "-rw-rw-r--   1 root     root            1 Mar 03 01:02:03 2024 t");
    auto link = Item("l", 3, Utc(2026, 12, 1), TDirItemType::ditSymbolicLink);
    link.LinkedItemName = "target";
    // A symbolic link shows lrwxrwxr-x and " -> target" after its name.
    EXPECT_EQ(UnixLongLine(link, false, Utc(2026, 12, 13)),
              "lrwxrwxr-x   1 root     root            3 Dec 01 00:00 l -> target");
}

// Times a file system can hold but no format can say are written as the nearest time the
// format can: 14 digits in MDTM and the facts, a year of four digits in LIST.
TEST_F(ListingTest, ExtremeTimesAreClampedToWhatEachFormatCanSay) {
    struct Row {
        std::int64_t utc;
        const char* text;  // MDTM, MFMT, modify=
        const char* year;  // the end of a LIST -T line
    };
    // 2^62 seconds clamps to 9999-12-31 23:59:59 and -2^62 to 0001-01-01 00:00:00; year 0 also
    // clamps to year 1. -2^31 is within range and is written exactly.
    const Row rows[] = {
        {std::int64_t{1} << 62, "99991231235959", "9999 x"},
        {-(std::int64_t{1} << 62), "00010101000000", "0001 x"},
        {-62167219200, "00010101000000", "0001 x"},  // year 0
        {-2147483648LL, "19011213204552", "1901 x"},
    };
    for (const auto& [utc, text, year] : rows) {
        EXPECT_EQ(UtcTimeText(utc), text) << utc;
        auto item = Item("x", 1, 0);
        item.ModifiedDateGMT = utc;
        const std::string got = UnixLongLine(item, true, Utc(2026, 12, 13));
        // The last six characters of a -T line are the four-digit year, a space and the name "x".
        EXPECT_EQ(got.substr(got.size() - 6), year) << got;
        EXPECT_NE(MachineLine(item, kDefaultFacts).find(std::string("modify=") + text + ";"), std::string::npos);
    }
}

// Column edges of the long line: short and over-long permission texts, wide link counts,
// names longer than their column, negative sizes, years below 1000, paths cut to the base
// name; and a listing whose entries alternate between times gets each entry's own date.
TEST_F(ListingTest, UnixLongLineColumnEdges) {
    // The permission field stays ten characters whatever lengths the parts have. A four-digit link
    // count fills its column, the long owner name is not cut and is followed by one space, and the
    // negative size is printed with its sign.
    auto odd = Item("neg", -5, Utc(2026, 12, 1, 7, 8));
    odd.UnixOwnerPermissions = "r";
    odd.UnixGroupPermissions = "rwxr";
    odd.LinkCount = 1234;
    odd.OwnerName = "averylongowner";
    odd.GroupName = "g";
    EXPECT_EQ(UnixLongLine(odd, false, Utc(2026, 12, 13)),
              "-  rrwxr-- 1234 averylongowner g              -5 Dec 01 07:08 neg");
    // Year 999 is written as 0999 in the -T form, and the name is cut to the part after its last
    // separator.
    auto old = Item("a/b\\sub", 77, Utc(999, 3, 4, 1, 2, 3), TDirItemType::ditDirectory);
    old.LinkCount = 2;
    old.OwnerName = "ann";
    // A backslash is part of the name where it separates nothing (POSIX).
    EXPECT_EQ(UnixLongLine(old, true, Utc(2026, 12, 13)),
              std::string("drw-rw-r--   2 ann      ann           512 Mar 04 01:02:03 0999 ") +
                  (platform::IsPathSeparator('\\') ? "sub" : "b\\sub"));

    // Entry c is over six months old, so it alone shows a year; the others keep hour and minute,
    // so each line follows its own entry's date rather than its neighbours'.
    TFTPListOutput out;
    out.Items.push_back(Item("a", 1, Utc(2026, 12, 5, 14, 30)));
    out.Items.push_back(Item("b", 2, Utc(2026, 12, 5, 14, 30)));
    out.Items.push_back(Item("c", 3, Utc(2020, 1, 2)));
    out.Items.push_back(Item("d", 4, Utc(2026, 12, 5, 14, 30)));
    EXPECT_EQ(out.ListLines(true, Utc(2026, 12, 13)), (std::vector<std::string>{
                                                          "-rw-rw-r--   1 root     root            1 Dec 05 14:30 a",
                                                          "-rw-rw-r--   1 root     root            2 Dec 05 14:30 b",
                                                          "-rw-rw-r--   1 root     root            3 Jan 02  2020 c",
                                                          "-rw-rw-r--   1 root     root            4 Dec 05 14:30 d",
                                                      }));
}

TEST_F(ListingTest, SixMonthRule) {
    struct Row {
        std::time_t date, now;
        bool recent;
    };
    // 2026-06-13 00:00 against now 2026-12-13 12:00 still counts as recent, while one day earlier
    // does not; the rule also holds across a year change. A future date shows the time.
    const Row rows[] = {
        {Utc(2026, 6, 13), Utc(2026, 12, 13, 12), true},   // exactly six months back
        {Utc(2026, 6, 12), Utc(2026, 12, 13, 12), false},  // one day earlier
        {Utc(2025, 9, 10), Utc(2026, 3, 10), true},        // across the year
        {Utc(2025, 9, 9), Utc(2026, 3, 10), false},       {Utc(2027, 1, 1), Utc(2026, 3, 10), true},  // future
    };
    for (const auto& [date, now, recent] : rows) {
        const std::string line = UnixLongLine(Item("f", 0, date), false, now);
        // Only a recent line has ':', since old ones show a year in place of hour and minute.
        EXPECT_EQ(line.find(':') != std::string::npos, recent) << line;
    }
}

TEST_F(ListingTest, OrderDuplicatesAndNames) {
    TFTPListOutput out;
    // "a" appears twice and the FIFO is added last; the FIFO never shows up in any expected list.
    for (const char* n : {".b", "b", "A", "a", "..", ".", "a", "..x"}) out.Items.push_back(Item(n, 0, Utc(2026, 1, 1)));
    out.Items.push_back(Item("fifo", 0, Utc(2026, 1, 1), TDirItemType::ditFIFO));
    // Dot entries are left out unless "a" is given; names equal only in case both stay.
    EXPECT_EQ(out.ListLines(false, Utc(2026, 2, 1)), (std::vector<std::string>{"A", "a", "b", "..x", ".b"}));
    out.Switches = "a";
    EXPECT_EQ(out.ListLines(false, Utc(2026, 2, 1)), (std::vector<std::string>{"A", "a", "b", "..", ".", "..x", ".b"}));
    out.CaseSensitiveNames = false;
    // Setting Switches to "l" replaces "a", so "." and ".." are dropped again; with case ignored,
    // "A" and "a" count as one name, leaving four entries and the total line.
    out.Switches = "l";
    out.ExportTotalLine = true;
    const auto long_lines = out.ListLines(false, Utc(2026, 2, 1));
    ASSERT_EQ(long_lines.size(), 5u);  // total + A, b, ..x, .b
    EXPECT_EQ(long_lines[0], "total 0");
}

TEST_F(ListingTest, DosAndEplfLines) {
    TFTPListOutput out;
    out.Items.push_back(Item("dir", 0, Utc(2026, 12, 5, 14, 30), TDirItemType::ditDirectory));
    out.Items.push_back(Item("f.txt", 1234, Utc(2026, 12, 5, 9, 5)));
    out.DirFormat = TDirOutputFormat::doWin32;
    // MS-DOS lines show month-day-two-digit-year, a 12-hour clock with AM or PM, <DIR> for folders
    // and sizes right-aligned.
    EXPECT_EQ(out.ListLines(true, Utc(2026, 12, 13)),
              (std::vector<std::string>{"12-05-26  02:30PM       <DIR>          dir",
                                        "12-05-26  09:05AM                 1234 f.txt"}));
    out.DirFormat = TDirOutputFormat::doEPLF;
    // EPLF lines hold +m and the UTC seconds, "/" for a folder or "r" for a file, s and the size,
    // then a tab and the name; the two times differ by 19500 s, the 5 h 25 min between 14:30 and
    // 09:05.
    EXPECT_EQ(out.ListLines(true, Utc(2026, 12, 13)),
              (std::vector<std::string>{"+m1796481000,/,s0,\tdir", "+m1796461500,r,s1234,\tf.txt"}));
}

TEST_F(ListingTest, MachineFacts) {
    TFTPListOutput out;
    out.Items.push_back(Item("report.txt", 1234, Utc(2026, 12, 5, 13, 30)));
    out.Items.push_back(Item("photos", 0, Utc(2026, 12, 5, 13, 30), TDirItemType::ditDirectory));
    out.Items.push_back(Item(".", 0, Utc(2026, 12, 5), TDirItemType::ditDirectory));
    out.Items.push_back(Item("..", 0, Utc(2026, 12, 5), TDirItemType::ditDirectory));
    // "." and ".." get types cdir and pdir, and modify is the UTC time as 14 digits.
    EXPECT_EQ(
        out.MachineLines(kDefaultFacts),
        (std::vector<std::string>{
            "type=file;size=1234;modify=20261205133000; report.txt", "type=dir;size=0;modify=20261205133000; photos",
            "type=cdir;size=0;modify=20261205000000; .", "type=pdir;size=0;modify=20261205000000; .."}));
    // The argument picks which facts appear: Size alone gives just size=, and 0 gives the bare
    // name with no leading space.
    EXPECT_EQ(out.MachineLines(Size)[0], "size=1234; report.txt");
    EXPECT_EQ(out.MachineLines(0)[0], "report.txt");
}

TEST_F(ListingTest, ControlCharactersInNamesNeverBreakALine) {
    TFTPListOutput out;
    out.Items.push_back(Item("evil\r\n250 End", 1, Utc(2026, 12, 5, 13, 30)));
    auto link = Item("l\x7f", 1, Utc(2026, 12, 5, 13, 30), TDirItemType::ditSymbolicLink);
    link.LinkedItemName = "t\n";
    out.Items.push_back(link);
    // A const reference is used so the const overloads of ListLines and MachineLines are
    // exercised.
    const TFTPListOutput& o = out;
    struct Row {
        std::vector<std::string> lines;
        const char* shown;
    };
    // CR, LF and DEL each come out as '?', in the name, the link name and the link target alike.
    const Row rows[] = {
        {o.ListLines(false, Utc(2026, 12, 13)), "evil??250 End"},
        {o.ListLines(true, Utc(2026, 12, 13)), " evil??250 End"},
        {o.ListLines(true, Utc(2026, 12, 13)), " l? -> t?"},
        {o.MachineLines(ItemType), "type=file; evil??250 End"},
    };
    // Each row checks that no line holds a raw control character and that the expected text
    // appears in one of them.
    for (const auto& [lines, shown] : rows) {
        bool found = false;
        for (const auto& l : lines) {
            EXPECT_EQ(l.find_first_of("\r\n\x7f"), std::string::npos) << l;
            found = found || l.find(shown) != std::string::npos;
        }
        EXPECT_TRUE(found) << shown;
    }
}

// The engine hands complete entries on in blocks while the folder is still read: nothing is
// lost or repeated at the block edges, and the listing never holds more than a block.
TEST_F(ListingTest, StreamedBlocksMatchTheWholeListing) {
    // Three full blocks plus 17 entries, so four callbacks are expected: three full ones and the
    // remainder handed over by Flush.
    constexpr int kEntries = static_cast<int>(kListingBlock) * 3 + 17;
    TFTPListOutput whole, streamed;
    std::vector<std::string> lines;
    std::size_t largest = 0, blocks = 0;
    streamed.StreamBlocks(kListingBlock, [&](std::deque<TFTPListOutputItem>& items) {
        largest = std::max(largest, items.size());
        ++blocks;
        for (const auto& item : items) lines.push_back(MachineLine(item, kDefaultFacts));
    });
    for (int i = 0; i < kEntries; ++i) {
        for (TFTPListOutput* out : {&whole, &streamed}) {
            // Add returns a reference that is filled afterwards, so a block must not be handed on
            // before its last entry has been filled.
            auto& item = out->Add();  // filled after Add, as the file handlers do
            item = Item("n" + std::to_string(i), i, Utc(2026, 1, 1) + i,
                        i % 7 == 0 ? TDirItemType::ditDirectory : TDirItemType::ditFile);
        }
        // Checked after every Add, this proves the streamed listing never holds more than one
        // block.
        EXPECT_LE(streamed.Items.size(), kListingBlock);
    }
    // Flush hands over the final partial block and empties Items; Added() still counts every entry
    // ever added.
    streamed.Flush();
    EXPECT_EQ(lines, whole.MachineLines(kDefaultFacts));
    EXPECT_EQ(largest, kListingBlock);
    EXPECT_EQ(blocks, 4u);
    EXPECT_EQ(streamed.Added(), static_cast<std::size_t>(kEntries));
    EXPECT_TRUE(streamed.Items.empty());
}

// The compact store gives back every field the list styles show, whatever entries share.
TEST_F(ListingTest, CompactStoreKeepsWhatTheListShows) {
    std::vector<TFTPListOutputItem> items;
    items.push_back(Item("a.txt", 5, Utc(2026, 1, 2)));
    auto link = Item("up", 2, Utc(2026, 1, 3), TDirItemType::ditSymbolicLink);
    link.LinkedItemName = "../target";
    items.push_back(link);
    auto owned = Item("sub/b", -1, 0, TDirItemType::ditDirectory);
    owned.ModifiedDate = Utc(2020, 5, 6);  // a local time, not UTC
    owned.OwnerName = "alice";
    owned.GroupName = "staff";
    owned.UnixOwnerPermissions = "rwx";
    owned.UnixGroupPermissions = "r-x";
    owned.UnixOtherPermissions = "";
    owned.LinkCount = 3;
    owned.NumberBlocks = 8;
    items.push_back(owned);
    // An empty name, a negative size, a GMT time of zero beside a local ModifiedDate, an empty
    // permission part and a far link target all have to come back unchanged.
    items.push_back(Item("", 0, Utc(2026, 1, 2)));
    auto dirlink = Item("d", 0, Utc(2026, 1, 2), TDirItemType::ditSymbolicLinkDir);
    dirlink.LinkedItemName = "far/away";
    items.push_back(dirlink);
    items.push_back(Item("fifo", 0, Utc(2026, 1, 2), TDirItemType::ditFIFO));  // never listed

    ListingStore store;
    for (const auto& item : items) store.Add(item);
    // The FIFO is not stored; it was added last, so store indexes still match items one to one.
    ASSERT_EQ(store.Size(), items.size() - 1);
    // shape starts at kNoShape and is passed back into every Load, so state carried from one entry
    // to the next must not leak into the fields of another.
    std::uint32_t shape = ListingStore::kNoShape;
    TFTPListOutputItem got;
    for (std::size_t i = 0; i < store.Size(); ++i) {
        store.Load(i, got, shape);
        const auto& want = items[i];
        EXPECT_EQ(got.FileName, want.FileName);
        EXPECT_EQ(got.Size, want.Size);
        EXPECT_EQ(got.ModifiedDate, want.ModifiedDate) << i;
        EXPECT_EQ(got.ModifiedDateGMT, want.ModifiedDateGMT) << i;
        EXPECT_EQ(got.ItemType, want.ItemType);
        EXPECT_EQ(got.LinkedItemName, want.LinkedItemName);
        EXPECT_EQ(got.OwnerName, want.OwnerName);
        EXPECT_EQ(got.GroupName, want.GroupName);
        EXPECT_EQ(got.UnixOwnerPermissions, want.UnixOwnerPermissions);
        EXPECT_EQ(got.UnixGroupPermissions, want.UnixGroupPermissions);
        EXPECT_EQ(got.UnixOtherPermissions, want.UnixOtherPermissions);
        EXPECT_EQ(got.LinkCount, want.LinkCount);
        EXPECT_EQ(got.NumberBlocks, want.NumberBlocks);
    }
}

}  // namespace
}  // namespace quay::ftp
