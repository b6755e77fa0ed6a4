// The listing object that the application fills for LIST, NLST, STAT, MLSD and MLST, and
// the text lines it produces: Unix long lines (ls -l style), names, MS-DOS lines, EPLF and
// the machine-readable facts of RFC 3659.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace quay::ftp {

enum class TDirItemType {
    ditDirectory,
    ditFile,
    ditSymbolicLink,
    ditSymbolicLinkDir,
    ditBlockDev,
    ditCharDev,
    ditFIFO,
    ditSocket
};

enum class TDirOutputFormat { doUnix, doWin32, doEPLF };

// Facts of the machine listing, as bits of a set.
enum TFTPFactOutput : std::uint32_t {
    ItemType = 1u << 0,
    Modify = 1u << 1,
    Size = 1u << 2,
    Perm = 1u << 3,
    Unique = 1u << 4,
    UnixMODE = 1u << 5,
    UnixOwner = 1u << 6,
    UnixGroup = 1u << 7,
    CreateTime = 1u << 8,
    LastAccessTime = 1u << 9,
    WinAttribs = 1u << 10,
    WinDriveType = 1u << 11,
    WinDriveLabel = 1u << 12,
};
using TFactSet = std::uint32_t;
constexpr TFactSet kDefaultFacts = ItemType | Modify | Size;

struct TFTPListOutputItem {
    std::string FileName;
    std::int64_t Size = 0;
    bool SizeAvail = true;
    // Local wall-clock time written as if it were UTC seconds; 0 = none.
    std::int64_t ModifiedDate = 0;
    // UTC seconds since 1970; when non-zero it takes precedence over ModifiedDate.
    std::int64_t ModifiedDateGMT = 0;
    bool ModifiedAvail = true;
    TDirItemType ItemType = TDirItemType::ditFile;
    std::uint32_t LinkCount = 0;
    std::string OwnerName, GroupName, LinkedItemName;
    std::uint32_t NumberBlocks = 0;
    std::string UnixOwnerPermissions, UnixGroupPermissions, UnixOtherPermissions;
};

class TFTPListOutput {
public:
    // A deque: a large listing grows without copying what it holds.
    std::deque<TFTPListOutputItem> Items;
    TDirOutputFormat DirFormat = TDirOutputFormat::doUnix;
    std::string Switches;  // subset of "l", "a", "T"
    bool ExportTotalLine = false;
    // Compare names exactly (case-sensitive file systems); otherwise names differing only
    // in letter case count as one.
    bool CaseSensitiveNames = true;

    TFTPListOutputItem& Add() { return Items.emplace_back(); }

    // LIST and STAT (long) or NLST (names unless "l" is in Switches). `now` is the current
    // UTC time, for the six-month rule.
    std::vector<std::string> ListLines(bool long_form, std::time_t now) const;
    std::vector<std::string> MachineLines(TFactSet facts) const;
};

// The lines of a listing made one at a time, so that a large listing is never held as
// text; the listing object must outlive it and stay unchanged meanwhile.
class TListingLines {
public:
    // LIST and STAT (long) or NLST (names unless "l" is in the switches); `now` is for
    // the six-month rule.
    static TListingLines List(const TFTPListOutput& out, bool long_form, std::time_t now);
    // MLSD and MLST.
    static TListingLines Machine(const TFTPListOutput& out, TFactSet facts);

    // The next line (without CR LF); false after the last.
    bool Next(std::string& line);
    std::size_t Count() const;

private:
    enum class Style { kName, kUnix, kDos, kEplf, kMachine };
    explicit TListingLines(const TFTPListOutput& out) : out_(&out) {}

    const TFTPListOutput* out_;
    Style style_ = Style::kMachine;
    std::vector<const TFTPListOutputItem*> entries_;  // sorted, for the list styles
    std::size_t next_ = 0;
    bool total_pending_ = false;
    bool full_time_ = false;
    int cut_year_ = 0, cut_month_ = 0, cut_day_ = 0;
    TFactSet facts_ = 0;
    bool tm_valid_ = false;
    std::int64_t tm_gmt_ = 0, tm_local_ = 0;
    std::tm tm_{};
};

// One Unix long line; exposed for tests of the columns and the date rule.
std::string UnixLongLine(const TFTPListOutputItem& item, bool full_time, std::time_t now);
// One machine-listing line (MLSD, MLST) of an item.
std::string MachineLine(const TFTPListOutputItem& item, TFactSet facts);
// "YYYYMMDDHHMMSS" of an item's modification time in UTC.
std::string MachineTime(const TFTPListOutputItem& item);
// "YYYYMMDDHHMMSS" of UTC seconds since 1970: the time form of MDTM, MFMT and the facts.
std::string UtcTimeText(std::int64_t utc);
// Reads that form, with optional ".fff" milliseconds (dropped); false for anything else,
// a day the month does not have included.
bool ParseUtcTimeText(const std::string& text, std::int64_t& utc);

}  // namespace quay::ftp
