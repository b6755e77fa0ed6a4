// The listing object that the application fills for LIST, NLST, STAT, MLSD and MLST, and
// the text lines it produces: Unix long lines (ls -l style), names, MS-DOS lines, EPLF and
// the machine-readable facts of RFC 3659.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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
using FactSet = std::uint32_t;
constexpr FactSet kDefaultFacts = ItemType | Modify | Size;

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

// Entries handed on at a time when a listing is passed on while the folder is still read.
constexpr std::size_t kListingBlock = 256;

class TFTPListOutput {
public:
    // The entries added and not yet handed on (all of them unless the engine streams).
    // A deque: a large listing grows without copying what it holds.
    std::deque<TFTPListOutputItem> Items;
    TDirOutputFormat DirFormat = TDirOutputFormat::doUnix;
    std::string Switches;  // subset of "l", "a", "T"
    bool ExportTotalLine = false;
    // Compare names exactly (case-sensitive file systems); otherwise names differing only
    // in letter case count as one.
    bool CaseSensitiveNames = true;

    // The returned entry is filled after the call, so a block is handed on only by the
    // next Add, once its entries are complete.
    TFTPListOutputItem& Add();

    // LIST and STAT (long) or NLST (names unless "l" is in Switches). `now` is the current
    // UTC time, for the six-month rule.
    std::vector<std::string> ListLines(bool long_form, std::time_t now) const;
    std::vector<std::string> MachineLines(FactSet facts) const;

    // Engine side. With a sink, every `block` complete entries are handed to it and taken
    // out of Items, so that a folder of any size costs one block here; an exception from
    // the sink leaves Add and stops the application's listing. Flush hands on the rest
    // (also when nothing is left, so the sink always runs at least once).
    using BlockSink = std::function<void(std::deque<TFTPListOutputItem>& items)>;
    void StreamBlocks(std::size_t block, BlockSink sink);
    void Flush();
    // Entries added in all, handed on or not.
    std::size_t Added() const { return added_; }

private:
    std::size_t block_ = 0;
    BlockSink sink_;
    std::size_t added_ = 0;
};

// The entries of a sorted listing (LIST, NLST, STAT) in compact form. Sorting needs every
// name at once, so a large folder is held whole: a fixed-size record per entry, the names
// and link targets in one block of text, and what entries share (type, owner, group,
// permissions) stored once.
class ListingStore {
public:
    // Keeps an entry of a listed type (folders, files, links); others are never shown.
    void Add(const TFTPListOutputItem& item);
    // Moves every entry the listing receives into this store, a block at a time.
    void Collect(TFTPListOutput& out);

    std::size_t Size() const { return records_.size(); }
    std::string_view Name(std::size_t i) const;
    std::uint32_t Blocks(std::size_t i) const { return shapes_[records_[i].shape].blocks; }
    // Writes the fields the list styles show of entry `i` into `item`; `shape` is the
    // shape `item` holds (kNoShape at first), so shared strings are copied only on change.
    static constexpr std::uint32_t kNoShape = 0xFFFFFFFFu;
    void Load(std::size_t i, TFTPListOutputItem& item, std::uint32_t& shape) const;
    // Heap bytes held, for measurements.
    std::size_t BytesHeld() const;

private:
    struct Record {
        std::int64_t size;
        std::int64_t time;      // ModifiedDateGMT when the shape says so, else ModifiedDate
        std::uint32_t text_at;  // name, then the link target, in text_
        std::uint32_t name_len;
        std::uint32_t link_len;
        std::uint32_t shape;
    };
    struct Shape {
        TDirItemType type;
        bool gmt;
        std::uint32_t link_count, blocks;
        std::string owner, group, perm_owner, perm_group, perm_other;
    };
    std::deque<Record> records_;
    std::string text_;
    std::vector<Shape> shapes_;
    std::unordered_map<std::string, std::uint32_t> shape_index_;
    std::string shape_key_;  // reused for lookups
    std::string last_key_;   // the shape of the entry added last
    std::uint32_t last_shape_ = 0;
};

// The lines of a listing made one at a time, so that a large listing is never held as
// text. A machine cursor reads the listing object, which must outlive it unchanged; a list
// cursor owns the store it sorts.
class ListingLines {
public:
    // LIST and STAT (long) or NLST (names unless "l" is in the switches); `now` is for
    // the six-month rule.
    static ListingLines List(const TFTPListOutput& out, bool long_form, std::time_t now);
    // The same over entries already collected; `out` gives only the settings.
    static ListingLines List(ListingStore store, const TFTPListOutput& out, bool long_form, std::time_t now);
    // MLSD and MLST.
    static ListingLines Machine(const TFTPListOutput& out, FactSet facts);

    // The next line (without CR LF); false after the last.
    bool Next(std::string& line);
    std::size_t Count() const;

private:
    enum class Style { kName, kUnix, kDos, kEplf, kMachine };
    ListingLines() = default;

    const TFTPListOutput* out_ = nullptr;  // machine style only
    Style style_ = Style::kMachine;
    ListingStore store_;
    std::vector<std::uint32_t> entries_;  // store indices, sorted, for the list styles
    TFTPListOutputItem item_;             // the entry being written
    std::uint32_t item_shape_ = ListingStore::kNoShape;
    std::size_t next_ = 0;
    bool total_line_ = false;
    bool total_pending_ = false;
    bool full_time_ = false;
    int cut_year_ = 0, cut_month_ = 0, cut_day_ = 0;
    FactSet facts_ = 0;
    bool tm_valid_ = false;
    std::int64_t tm_gmt_ = 0, tm_local_ = 0;
    std::tm tm_{};
};

// One Unix long line; exposed for tests of the columns and the date rule.
std::string UnixLongLine(const TFTPListOutputItem& item, bool full_time, std::time_t now);
// One machine-listing line (MLSD, MLST) of an item.
std::string MachineLine(const TFTPListOutputItem& item, FactSet facts);
// "YYYYMMDDHHMMSS" of an item's modification time in UTC.
std::string MachineTime(const TFTPListOutputItem& item);
// "YYYYMMDDHHMMSS" of UTC seconds since 1970: the time form of MDTM, MFMT and the facts.
// Times outside the years 0001 to 9999 are written as the nearest end of that range.
std::string UtcTimeText(std::int64_t utc);
// Reads that form, with optional ".fff" milliseconds (dropped); false for anything else,
// a day the month does not have included.
bool ParseUtcTimeText(const std::string& text, std::int64_t& utc);

}  // namespace quay::ftp
