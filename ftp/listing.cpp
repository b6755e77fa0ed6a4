// Listing lines: Unix long format with the "total" line and the six-month date rule, name
// lines, MS-DOS lines, EPLF and the machine facts.
#include "ftp/listing.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace quay::ftp {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The item's time as local broken-down time.
std::tm LocalTime(const TFTPListOutputItem& item) {
    std::tm tm{};
    if (item.ModifiedDateGMT != 0) {
        const std::time_t t = static_cast<std::time_t>(item.ModifiedDateGMT);
        localtime_r(&t, &tm);
    } else {
        const std::time_t t = static_cast<std::time_t>(item.ModifiedDate);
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
    const auto p = name.find_last_of("/\\");
    return p == std::string::npos ? 0 : p + 1;
}

// SECURITY: a name may hold CR, LF or other control characters (made by another program);
// written as they are they would end a reply or a listing line early and forge the rest.
void AppendDisplayName(std::string& out, const std::string& name, std::size_t from = 0) {
    for (std::size_t i = from; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        out += b < 0x20 || b == 0x7F ? '?' : name[i];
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

std::string LongLine(const TFTPListOutputItem& item, bool full_time, const CutOff& cut, const std::tm& tm);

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
    return LongLine(item, full_time, SixMonthsBefore(now), LocalTime(item));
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

std::string LongLine(const TFTPListOutputItem& item, bool full_time, const CutOff& cut, const std::tm& tm) {
    char type = '-';
    std::int64_t size = item.Size;
    if (item.ItemType == TDirItemType::ditDirectory) {
        type = 'd';
        size = 512;  // folders always show 512
    } else if (item.ItemType == TDirItemType::ditSymbolicLink) {
        type = 'l';
    }
    const bool link = item.ItemType == TDirItemType::ditSymbolicLink || item.ItemType == TDirItemType::ditSymbolicLinkDir;
    static const std::string kRoot = "root";
    const std::string& owner = item.OwnerName.empty() ? kRoot : item.OwnerName;
    const std::string& group = item.GroupName.empty() ? owner : item.GroupName;
    const std::size_t base = BaseStart(item.FileName);
    std::string line;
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
    return line;
}

}  // namespace

std::string MachineTime(const TFTPListOutputItem& item) { return UtcTimeText(UtcSeconds(item)); }

// Reads "YYYYMMDDHHMMSS" with an optional ".fff" (dropped); false for anything else,
// including fields out of range.
bool ParseUtcTimeText(const std::string& text, std::int64_t& utc) {
    const std::string digits = text.substr(0, 14);
    if (digits.size() != 14 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    if (text.size() > 14 && (text[14] != '.' || text.size() == 15 ||
                             text.find_first_not_of("0123456789", 15) != std::string::npos)) {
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
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Format("%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
}

std::string MachineLine(const TFTPListOutputItem& item, TFactSet facts) {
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

TListingLines TListingLines::List(const TFTPListOutput& out, bool long_form, std::time_t now) {
    TListingLines l(out);
    const bool show_dots = out.DirFormat == TDirOutputFormat::doUnix && out.Switches.find('a') != std::string::npos;
    auto& entries = l.entries_;
    entries.reserve(out.Items.size());
    std::unordered_set<std::string> seen;
    for (const auto& item : out.Items) {
        const bool listed = IsDir(item.ItemType) || item.ItemType == TDirItemType::ditFile ||
                            item.ItemType == TDirItemType::ditSymbolicLink;
        if (!listed) continue;
        if (!show_dots && (item.FileName == "." || item.FileName == "..")) continue;
        if (!out.CaseSensitiveNames) {
            // Names in other letter cases are no neighbours in byte order: dropped here.
            std::string key = item.FileName;
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!seen.insert(std::move(key)).second) continue;
        }
        entries.push_back(&item);
    }
    // Plain names first, then dot names with ".." before "."; byte order within each group.
    // Stable, so of two equal names the one added first comes first.
    std::stable_sort(entries.begin(), entries.end(), [](const TFTPListOutputItem* a, const TFTPListOutputItem* b) {
        const bool da = !a->FileName.empty() && a->FileName[0] == '.';
        const bool db = !b->FileName.empty() && b->FileName[0] == '.';
        if (da != db) return db;
        if (a->FileName == ".." && b->FileName == ".") return true;
        if (a->FileName == "." && b->FileName == "..") return false;
        return a->FileName < b->FileName;
    });
    // Each name once; the first added wins. Equal names are neighbours after the sort.
    if (out.CaseSensitiveNames) {
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const TFTPListOutputItem* a, const TFTPListOutputItem* b) {
                                      return a->FileName == b->FileName;
                                  }),
                      entries.end());
    }
    const bool as_long = long_form || out.Switches.find('l') != std::string::npos;
    if (!as_long) l.style_ = Style::kName;
    else if (out.DirFormat == TDirOutputFormat::doWin32) l.style_ = Style::kDos;
    else if (out.DirFormat == TDirOutputFormat::doEPLF) l.style_ = Style::kEplf;
    else l.style_ = Style::kUnix;
    l.total_pending_ = l.style_ == Style::kUnix && out.ExportTotalLine;
    l.full_time_ = out.Switches.find('T') != std::string::npos;
    const CutOff cut = SixMonthsBefore(now);
    l.cut_year_ = cut.year;
    l.cut_month_ = cut.month;
    l.cut_day_ = cut.day;
    return l;
}

TListingLines TListingLines::Machine(const TFTPListOutput& out, TFactSet facts) {
    TListingLines l(out);
    l.style_ = Style::kMachine;
    l.facts_ = facts;
    return l;
}

std::size_t TListingLines::Count() const {
    if (style_ == Style::kMachine) return out_->Items.size();
    return entries_.size() + (style_ == Style::kUnix && out_->ExportTotalLine ? 1 : 0);
}

bool TListingLines::Next(std::string& line) {
    if (style_ == Style::kMachine) {
        if (next_ >= out_->Items.size()) return false;
        line = MachineLine(out_->Items[next_++], facts_);
        return true;
    }
    if (total_pending_) {
        total_pending_ = false;
        std::uint64_t total = 0;
        for (const auto* e : entries_) total += e->NumberBlocks;
        line = "total " + std::to_string(total);
        return true;
    }
    if (next_ >= entries_.size()) return false;
    const TFTPListOutputItem& e = *entries_[next_++];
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
            line = LongLine(e, full_time_, CutOff{cut_year_, cut_month_, cut_day_}, tm_);
            break;
        }
    }
    return true;
}

std::vector<std::string> TFTPListOutput::ListLines(bool long_form, std::time_t now) const {
    auto cursor = TListingLines::List(*this, long_form, now);
    std::vector<std::string> lines;
    lines.reserve(cursor.Count());
    for (std::string line; cursor.Next(line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> TFTPListOutput::MachineLines(TFactSet facts) const {
    auto cursor = TListingLines::Machine(*this, facts);
    std::vector<std::string> lines;
    lines.reserve(cursor.Count());
    for (std::string line; cursor.Next(line);) lines.push_back(line);
    return lines;
}

}  // namespace quay::ftp
