// Listing lines: Unix long format with the "total" line and the six-month date rule, name
// lines, MS-DOS lines, EPLF and the machine facts.
#include "ftp/listing.h"

#include "platform/path_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quay::ftp {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The times every format can write: years 0001 to 9999, four digits. A file system can hold
// times far outside (a year of -2^31, or past 10000); they are shown at the nearest end.
constexpr std::int64_t kFirstTime = -62135596800;  // 0001-01-01 00:00:00 UTC
constexpr std::int64_t kLastTime = 253402300799;   // 9999-12-31 23:59:59 UTC
constexpr std::int64_t kDay = 86400;

std::int64_t Clamped(std::int64_t t, std::int64_t margin = 0) {
    return std::clamp(t, kFirstTime + margin, kLastTime - margin);
}

// The item's time as local broken-down time.
std::tm LocalTime(const TFTPListOutputItem& item) {
    std::tm tm{};
    // A day's margin: the local time of the last second may lie in the next year.
    if (item.ModifiedDateGMT != 0) {
        const std::time_t t = static_cast<std::time_t>(Clamped(item.ModifiedDateGMT, kDay));
        localtime_r(&t, &tm);
    } else {
        const std::time_t t = static_cast<std::time_t>(Clamped(item.ModifiedDate, kDay));
        gmtime_r(&t, &tm);
    }
    return tm;
}

std::int64_t UtcSeconds(const TFTPListOutputItem& item) {
    if (item.ModifiedDateGMT != 0) return item.ModifiedDateGMT;
    const std::time_t t = static_cast<std::time_t>(item.ModifiedDate);
    std::tm tm{};
    gmtime_r(&t, &tm);
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// Where the last path component of `name` starts.
std::size_t BaseStart(const std::string& name) {
    // Only this system's separators: on POSIX "x\\secret.doc" is one name.
    for (std::size_t i = name.size(); i > 0; --i) {
        if (platform::IsPathSeparator(name[i - 1])) return i;
    }
    return 0;
}

// SECURITY: a name may hold CR, LF or other control characters (made by another program);
// written as they are they would end a reply or a listing line early and forge the rest.
void AppendDisplayName(std::string& out, const std::string& name, std::size_t from = 0) {
    const std::size_t start = out.size();
    out.append(name, from, std::string::npos);
    for (std::size_t i = start; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b < 0x20 || b == 0x7F) out[i] = '?';
    }
}

std::string BaseName(const std::string& name) {
    std::string out;
    AppendDisplayName(out, name, BaseStart(name));
    return out;
}

bool IsDir(TDirItemType t) { return t == TDirItemType::ditDirectory || t == TDirItemType::ditSymbolicLinkDir; }

// The same day six calendar months before `now`, as (year, month, day).
struct CutOff {
    int year, month, day;
};

CutOff SixMonthsBefore(std::time_t now) {
    std::tm today{};
    localtime_r(&now, &today);
    const int m = today.tm_mon + 1, y = today.tm_year + 1900;
    return {m > 6 ? y : y - 1, m > 6 ? m - 6 : m + 6, today.tm_mday};
}

// Recent when not before the cut-off; future dates are recent.
bool IsRecent(const std::tm& d, const CutOff& c) {
    const int dy = d.tm_year + 1900, dm = d.tm_mon + 1;
    if (dy != c.year) return dy > c.year;
    if (dm != c.month) return dm > c.month;
    return d.tm_mday >= c.day;
}

// Writes the line into `line` (cleared first), so a caller that keeps the string makes a
// listing of any length without an allocation per line.
void LongLine(std::string& line, const TFTPListOutputItem& item, bool full_time, const CutOff& cut, const std::tm& tm);

std::string Format(const char* fmt, auto... args) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, args...);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

std::string DosLine(const TFTPListOutputItem& item) {
    const std::tm tm = LocalTime(item);
    const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    std::string line = Format("%02d-%02d-%02d  %02d:%02d%s ", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100, h12,
                              tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    if (IsDir(item.ItemType)) {
        line += "      <DIR>         ";
    } else {
        line += Format("%20lld", static_cast<long long>(item.Size));
    }
    return line + " " + BaseName(item.FileName);
}

std::string EplfLine(const TFTPListOutputItem& item) {
    std::string line = "+";
    const std::int64_t t = UtcSeconds(item);
    if (t > 0) line += "m" + std::to_string(t) + ",";
    line += IsDir(item.ItemType) ? "/," : "r,";
    line += "s" + std::to_string(item.Size) + ",\t" + BaseName(item.FileName);
    return line;
}

}  // namespace

std::string UnixLongLine(const TFTPListOutputItem& item, bool full_time, std::time_t now) {
    std::string line;
    LongLine(line, item, full_time, SixMonthsBefore(now), LocalTime(item));
    return line;
}

namespace {
// Appends `v` right-aligned in `width` columns, padded with `pad` ('0' pads after a sign,
// as printf's "%0Nd" does). The long format writes one line per entry, so these appends
// stand in for snprintf, which dominated the cost of a large listing.
void AppendNumber(std::string& out, long long v, int width, char pad) {
    char digits[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    const int used = n + (v < 0 ? 1 : 0);
    const int fill = width > used ? width - used : 0;
    if (pad == '0') {
        if (v < 0) out += '-';
        out.append(static_cast<std::size_t>(fill), '0');
    } else {
        out.append(static_cast<std::size_t>(fill), pad);
        if (v < 0) out += '-';
    }
    while (n > 0) out += digits[--n];
}

// "%3.3s": at most three characters, right-aligned in three columns.
void AppendPerm(std::string& out, const std::string& v, const char* dflt) {
    const char* s = v.empty() ? dflt : v.c_str();
    const std::size_t len = ::strnlen(s, 3);
    out.append(3 - len, ' ');
    out.append(s, len);
}

// "%-8s": the whole text, left-aligned in at least eight columns.
void AppendLeft(std::string& out, const std::string& v, std::size_t width) {
    const std::size_t len = std::strlen(v.c_str());
    out.append(v.c_str(), len);
    if (len < width) out.append(width - len, ' ');
}

void LongLine(std::string& line, const TFTPListOutputItem& item, bool full_time, const CutOff& cut, const std::tm& tm) {
    char type = '-';
    std::int64_t size = item.Size;
    if (item.ItemType == TDirItemType::ditDirectory) {
        type = 'd';
        size = 512;  // folders always show 512
    } else if (item.ItemType == TDirItemType::ditSymbolicLink) {
        type = 'l';
    }
    const bool link =
        item.ItemType == TDirItemType::ditSymbolicLink || item.ItemType == TDirItemType::ditSymbolicLinkDir;
    static const std::string kRoot = "root";
    const std::string& owner = item.OwnerName.empty() ? kRoot : item.OwnerName;
    const std::string& group = item.GroupName.empty() ? owner : item.GroupName;
    const std::size_t base = BaseStart(item.FileName);
    line.clear();
    line.reserve(64 + owner.size() + group.size() + item.FileName.size() - base +
                 (link ? 4 + item.LinkedItemName.size() : 0));
    line += type;
    AppendPerm(line, item.UnixOwnerPermissions, link ? "rwx" : "rw-");
    AppendPerm(line, item.UnixGroupPermissions, link ? "rwx" : "rw-");
    AppendPerm(line, item.UnixOtherPermissions, link ? "r-x" : "r--");
    line += ' ';
    AppendNumber(line, item.LinkCount == 0 ? 1 : static_cast<long long>(item.LinkCount), 3, ' ');
    line += ' ';
    AppendLeft(line, owner, 8);
    line += ' ';
    AppendLeft(line, group, 8);
    line += ' ';
    AppendNumber(line, static_cast<long long>(size), 8, ' ');
    line += ' ';
    line += kMonths[tm.tm_mon % 12];
    line += ' ';
    AppendNumber(line, tm.tm_mday, 2, '0');
    line += ' ';
    if (full_time) {
        AppendNumber(line, tm.tm_hour, 2, '0');
        line += ':';
        AppendNumber(line, tm.tm_min, 2, '0');
        line += ':';
        AppendNumber(line, tm.tm_sec, 2, '0');
        line += ' ';
        AppendNumber(line, tm.tm_year + 1900, 4, '0');
    } else if (IsRecent(tm, cut)) {
        AppendNumber(line, tm.tm_hour, 2, '0');
        line += ':';
        AppendNumber(line, tm.tm_min, 2, '0');
    } else {
        line += ' ';
        AppendNumber(line, tm.tm_year + 1900, 4, '0');
    }
    line += ' ';
    AppendDisplayName(line, item.FileName, base);
    if (link) {
        line += " -> ";
        AppendDisplayName(line, item.LinkedItemName);
    }
}

}  // namespace

std::string MachineTime(const TFTPListOutputItem& item) { return UtcTimeText(UtcSeconds(item)); }

// Reads "YYYYMMDDHHMMSS" with an optional ".fff" (dropped); false for anything else,
// including fields out of range.
bool ParseUtcTimeText(const std::string& text, std::int64_t& utc) {
    const std::string digits = text.substr(0, 14);
    if (digits.size() != 14 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    if (text.size() > 14 &&
        (text[14] != '.' || text.size() == 15 || text.find_first_not_of("0123456789", 15) != std::string::npos)) {
        return false;
    }
    auto num = [&](std::size_t at, std::size_t n) { return std::stoi(digits.substr(at, n)); };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(4, 2) - 1;
    tm.tm_mday = num(6, 2);
    tm.tm_hour = num(8, 2);
    tm.tm_min = num(10, 2);
    tm.tm_sec = num(12, 2);
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59) {
        return false;
    }
    const std::tm asked = tm;
    utc = static_cast<std::int64_t>(timegm(&tm));
    return tm.tm_mday == asked.tm_mday;  // 31 February rolls over: refused
}

std::string UtcTimeText(std::int64_t utc) {
    const std::time_t t = static_cast<std::time_t>(Clamped(utc));
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Format("%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
}

std::string MachineLine(const TFTPListOutputItem& item, FactSet facts) {
    // The type comes first: some clients read a line that starts with another fact as an
    // entry of no type and skip it (RFC 3659 7.2 leaves the order free).
    std::string line;
    if (facts & ItemType) {
        if (IsDir(item.ItemType)) {
            line += item.FileName == "." ? "type=cdir;" : item.FileName == ".." ? "type=pdir;" : "type=dir;";
        } else if (item.ItemType == TDirItemType::ditSymbolicLink) {
            // A link is neither file nor folder to a client walking the tree (RFC 3659 errata 1500).
            line += "type=OS.unix=symlink;";
        } else {
            line += "type=file;";
        }
    }
    if ((facts & Size) && item.SizeAvail) line += "size=" + std::to_string(item.Size) + ";";
    if ((facts & Modify) && item.ModifiedAvail) line += "modify=" + MachineTime(item) + ";";
    if (!line.empty()) line += ' ';
    AppendDisplayName(line, item.FileName);
    return line;
}

TFTPListOutputItem& TFTPListOutput::Add() {
    if (sink_ && Items.size() >= block_) {
        sink_(Items);
        Items.clear();
    }
    ++added_;
    return Items.emplace_back();
}

void TFTPListOutput::StreamBlocks(std::size_t block, BlockSink sink) {
    block_ = block == 0 ? 1 : block;
    sink_ = std::move(sink);
}

void TFTPListOutput::Flush() {
    if (!sink_) return;
    sink_(Items);
    Items.clear();
}

namespace {
bool Listed(TDirItemType t) { return IsDir(t) || t == TDirItemType::ditFile || t == TDirItemType::ditSymbolicLink; }

}  // namespace

void ListingStore::Add(const TFTPListOutputItem& item) {
    if (!Listed(item.ItemType)) return;
    const bool link =
        item.ItemType == TDirItemType::ditSymbolicLink || item.ItemType == TDirItemType::ditSymbolicLinkDir;
    const std::size_t link_len = link ? item.LinkedItemName.size() : 0;
    // Offsets are 32-bit: no folder's names come near 4 GiB.
    if (text_.size() + item.FileName.size() + link_len > 0xFFFFFFFFu) throw std::length_error("listing too large");

    const bool gmt = item.ModifiedDateGMT != 0;
    shape_key_.clear();
    const std::uint32_t fixed[] = {static_cast<std::uint32_t>(item.ItemType), gmt ? 1u : 0u, item.LinkCount,
                                   item.NumberBlocks};
    shape_key_.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    for (const std::string* part : {&item.OwnerName, &item.GroupName, &item.UnixOwnerPermissions,
                                    &item.UnixGroupPermissions, &item.UnixOtherPermissions}) {
        const auto n = static_cast<std::uint32_t>(part->size());
        shape_key_.append(reinterpret_cast<const char*>(&n), sizeof n);
        shape_key_ += *part;
    }
    // Entries of a folder mostly share the shape of the one before: no look-up then.
    if (shapes_.empty() || shape_key_ != last_key_) {
        auto found = shape_index_.find(shape_key_);
        if (found == shape_index_.end()) {
            found = shape_index_.emplace(shape_key_, static_cast<std::uint32_t>(shapes_.size())).first;
            shapes_.push_back({item.ItemType, gmt, item.LinkCount, item.NumberBlocks, item.OwnerName, item.GroupName,
                               item.UnixOwnerPermissions, item.UnixGroupPermissions, item.UnixOtherPermissions});
        }
        last_key_ = shape_key_;
        last_shape_ = found->second;
    }

    records_.push_back({item.Size, gmt ? item.ModifiedDateGMT : item.ModifiedDate,
                        static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(item.FileName.size()),
                        static_cast<std::uint32_t>(link_len), last_shape_});
    text_ += item.FileName;
    if (link_len) text_ += item.LinkedItemName;
}

void ListingStore::Collect(TFTPListOutput& out) {
    out.StreamBlocks(kListingBlock, [this](std::deque<TFTPListOutputItem>& items) {
        for (const auto& item : items) Add(item);
    });
}

std::string_view ListingStore::Name(std::size_t i) const {
    const Record& r = records_[i];
    return std::string_view(text_).substr(r.text_at, r.name_len);
}

void ListingStore::Load(std::size_t i, TFTPListOutputItem& item, std::uint32_t& shape) const {
    const Record& r = records_[i];
    item.FileName.assign(text_, r.text_at, r.name_len);
    item.LinkedItemName.assign(text_, r.text_at + r.name_len, r.link_len);
    item.Size = r.size;
    if (shape != r.shape) {
        const Shape& s = shapes_[r.shape];
        item.ItemType = s.type;
        item.LinkCount = s.link_count;
        item.NumberBlocks = s.blocks;
        item.OwnerName = s.owner;
        item.GroupName = s.group;
        item.UnixOwnerPermissions = s.perm_owner;
        item.UnixGroupPermissions = s.perm_group;
        item.UnixOtherPermissions = s.perm_other;
        shape = r.shape;
    }
    item.ModifiedDateGMT = shapes_[r.shape].gmt ? r.time : 0;
    item.ModifiedDate = shapes_[r.shape].gmt ? 0 : r.time;
}

std::size_t ListingStore::BytesHeld() const {
    std::size_t n =
        records_.size() * sizeof(Record) + text_.capacity() + shapes_.capacity() * sizeof(Shape) + last_key_.capacity();
    for (const auto& [key, index] : shape_index_) n += key.capacity() + sizeof index + 32;
    return n;
}

ListingLines ListingLines::List(const TFTPListOutput& out, bool long_form, std::time_t now) {
    ListingStore store;
    for (const auto& item : out.Items) store.Add(item);
    return List(std::move(store), out, long_form, now);
}

ListingLines ListingLines::List(ListingStore store, const TFTPListOutput& out, bool long_form, std::time_t now) {
    ListingLines l;
    l.store_ = std::move(store);
    const ListingStore& st = l.store_;
    const bool show_dots = out.DirFormat == TDirOutputFormat::doUnix && out.Switches.find('a') != std::string::npos;
    auto& entries = l.entries_;
    entries.reserve(st.Size());
    for (std::size_t i = 0; i < st.Size(); ++i) {
        const std::string_view name = st.Name(i);
        if (!show_dots && (name == "." || name == "..")) continue;
        entries.push_back(static_cast<std::uint32_t>(i));
    }
    if (!out.CaseSensitiveNames) {
        // Names in other letter cases are no neighbours in byte order: they are found in an
        // order of their own, where the first added of each comes first and stays.
        auto compare_folded = [&st](std::uint32_t a, std::uint32_t b) {
            const std::string_view x = st.Name(a), y = st.Name(b);
            for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) {
                const int cx = std::tolower(static_cast<unsigned char>(x[k]));
                const int cy = std::tolower(static_cast<unsigned char>(y[k]));
                if (cx != cy) return cx < cy ? -1 : 1;
            }
            return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
        };
        std::sort(entries.begin(), entries.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = compare_folded(a, b);
            return c != 0 ? c < 0 : a < b;
        });
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [&](std::uint32_t a, std::uint32_t b) { return compare_folded(a, b) == 0; }),
                      entries.end());
    }
    // Plain names first, then dot names with ".." before "."; byte order within each group.
    // Of two equal names the one added first comes first (indices keep the added order).
    std::sort(entries.begin(), entries.end(), [&st](std::uint32_t a, std::uint32_t b) {
        const std::string_view na = st.Name(a), nb = st.Name(b);
        const bool da = !na.empty() && na[0] == '.';
        const bool db = !nb.empty() && nb[0] == '.';
        if (da != db) return db;
        if (na == ".." && nb == ".") return true;
        if (na == "." && nb == "..") return false;
        const int c = na.compare(nb);
        return c != 0 ? c < 0 : a < b;
    });
    // Each name once; the first added wins. Equal names are neighbours after the sort.
    if (out.CaseSensitiveNames) {
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [&st](std::uint32_t a, std::uint32_t b) { return st.Name(a) == st.Name(b); }),
                      entries.end());
    }
    entries.shrink_to_fit();
    const bool as_long = long_form || out.Switches.find('l') != std::string::npos;
    if (!as_long) l.style_ = Style::kName;
    else if (out.DirFormat == TDirOutputFormat::doWin32) l.style_ = Style::kDos;
    else if (out.DirFormat == TDirOutputFormat::doEPLF) l.style_ = Style::kEplf;
    else l.style_ = Style::kUnix;
    l.total_line_ = l.style_ == Style::kUnix && out.ExportTotalLine;
    l.total_pending_ = l.total_line_;
    l.full_time_ = out.Switches.find('T') != std::string::npos;
    const CutOff cut = SixMonthsBefore(now);
    l.cut_year_ = cut.year;
    l.cut_month_ = cut.month;
    l.cut_day_ = cut.day;
    return l;
}

ListingLines ListingLines::Machine(const TFTPListOutput& out, FactSet facts) {
    ListingLines l;
    l.out_ = &out;
    l.style_ = Style::kMachine;
    l.facts_ = facts;
    return l;
}

std::size_t ListingLines::Count() const {
    if (style_ == Style::kMachine) return out_->Items.size();
    return entries_.size() + (total_line_ ? 1 : 0);
}

bool ListingLines::Next(std::string& line) {
    if (style_ == Style::kMachine) {
        if (next_ >= out_->Items.size()) return false;
        line = MachineLine(out_->Items[next_++], facts_);
        return true;
    }
    if (total_pending_) {
        total_pending_ = false;
        std::uint64_t total = 0;
        for (const auto e : entries_) total += store_.Blocks(e);
        line = "total " + std::to_string(total);
        return true;
    }
    if (next_ >= entries_.size()) return false;
    store_.Load(entries_[next_++], item_, item_shape_);
    const TFTPListOutputItem& e = item_;
    switch (style_) {
        case Style::kName: line = BaseName(e.FileName); break;
        case Style::kDos: line = DosLine(e); break;
        case Style::kEplf: line = EplfLine(e); break;
        default: {
            // Entries of one folder often share a modification second: the last
            // conversion is kept.
            if (!tm_valid_ || e.ModifiedDateGMT != tm_gmt_ || e.ModifiedDate != tm_local_) {
                tm_ = LocalTime(e);
                tm_gmt_ = e.ModifiedDateGMT;
                tm_local_ = e.ModifiedDate;
                tm_valid_ = true;
            }
            LongLine(line, e, full_time_, CutOff{cut_year_, cut_month_, cut_day_}, tm_);
            break;
        }
    }
    return true;
}

std::vector<std::string> TFTPListOutput::ListLines(bool long_form, std::time_t now) const {
    auto cursor = ListingLines::List(*this, long_form, now);
    std::vector<std::string> lines;
    lines.reserve(cursor.Count());
    for (std::string line; cursor.Next(line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> TFTPListOutput::MachineLines(FactSet facts) const {
    auto cursor = ListingLines::Machine(*this, facts);
    std::vector<std::string> lines;
    lines.reserve(cursor.Count());
    for (std::string line; cursor.Next(line);) lines.push_back(line);
    return lines;
}

}  // namespace quay::ftp
