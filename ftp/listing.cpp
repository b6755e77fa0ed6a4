// Listing lines: Unix long format with the "total" line and the six-month date rule, name
// lines, MS-DOS lines, EPLF and the machine facts.
#include "ftp/listing.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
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

std::string BaseName(const std::string& name) {
    auto p = name.find_last_of("/\\");
    return p == std::string::npos ? name : name.substr(p + 1);
}

bool IsDir(TDirItemType t) { return t == TDirItemType::ditDirectory || t == TDirItemType::ditSymbolicLinkDir; }

// Recent when not before the same day six calendar months back; future dates are recent.
bool IsRecent(const std::tm& d, std::time_t now) {
    std::tm today{};
    localtime_r(&now, &today);
    const int m = today.tm_mon + 1, y = today.tm_year + 1900, day = today.tm_mday;
    const int cut_month = m > 6 ? m - 6 : m + 6;
    const int cut_year = m > 6 ? y : y - 1;
    const int dy = d.tm_year + 1900, dm = d.tm_mon + 1;
    if (dy != cut_year) return dy > cut_year;
    if (dm != cut_month) return dm > cut_month;
    return d.tm_mday >= day;
}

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

std::string UnixLongLine(TFTPListOutputItem item, bool full_time, std::time_t now) {
    char type = '-';
    if (item.ItemType == TDirItemType::ditDirectory) {
        type = 'd';
        item.Size = 512;
    } else if (item.ItemType == TDirItemType::ditSymbolicLink) {
        type = 'l';
    }
    const bool link = item.ItemType == TDirItemType::ditSymbolicLink || item.ItemType == TDirItemType::ditSymbolicLinkDir;
    auto perm = [&](const std::string& v, const char* dflt_link, const char* dflt) {
        return v.empty() ? std::string(link ? dflt_link : dflt) : v;
    };
    const std::string owner = item.OwnerName.empty() ? "root" : item.OwnerName;
    const std::string group = item.GroupName.empty() ? owner : item.GroupName;
    std::string line(1, type);
    line += Format("%3.3s%3.3s%3.3s %3u ", perm(item.UnixOwnerPermissions, "rwx", "rw-").c_str(),
                   perm(item.UnixGroupPermissions, "rwx", "rw-").c_str(),
                   perm(item.UnixOtherPermissions, "r-x", "r--").c_str(),
                   item.LinkCount == 0 ? 1u : item.LinkCount);
    line += Format("%-8s %-8s %8lld", owner.c_str(), group.c_str(), static_cast<long long>(item.Size));
    const std::tm tm = LocalTime(item);
    line += Format(" %s %02d", kMonths[tm.tm_mon % 12], tm.tm_mday);
    if (full_time) {
        line += Format(" %02d:%02d:%02d %04d", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    } else if (IsRecent(tm, now)) {
        line += Format(" %02d:%02d", tm.tm_hour, tm.tm_min);
    } else {
        line += Format("  %04d", tm.tm_year + 1900);
    }
    line += " " + BaseName(item.FileName);
    if (link) line += " -> " + item.LinkedItemName;
    return line;
}

std::string MachineTime(const TFTPListOutputItem& item) {
    const std::time_t t = static_cast<std::time_t>(UtcSeconds(item));
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Format("%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
}

std::vector<std::string> TFTPListOutput::ListLines(bool long_form, std::time_t now) const {
    const bool show_dots = DirFormat == TDirOutputFormat::doUnix && Switches.find('a') != std::string::npos;
    std::vector<const TFTPListOutputItem*> entries;
    std::unordered_set<std::string> seen;  // each name once; the first added wins
    for (const auto& item : Items) {
        const bool listed = IsDir(item.ItemType) || item.ItemType == TDirItemType::ditFile ||
                            item.ItemType == TDirItemType::ditSymbolicLink;
        if (!listed) continue;
        if (!show_dots && (item.FileName == "." || item.FileName == "..")) continue;
        std::string key = item.FileName;
        if (!CaseSensitiveNames) {
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (seen.insert(std::move(key)).second) entries.push_back(&item);
    }
    // Plain names first, then dot names with ".." before "."; byte order within each group.
    std::stable_sort(entries.begin(), entries.end(), [](const TFTPListOutputItem* a, const TFTPListOutputItem* b) {
        const bool da = !a->FileName.empty() && a->FileName[0] == '.';
        const bool db = !b->FileName.empty() && b->FileName[0] == '.';
        if (da != db) return db;
        if (a->FileName == ".." && b->FileName == ".") return true;
        if (a->FileName == "." && b->FileName == "..") return false;
        return a->FileName < b->FileName;
    });
    std::vector<std::string> lines;
    const bool as_long = long_form || Switches.find('l') != std::string::npos;
    if (!as_long) {
        for (const auto* e : entries) lines.push_back(BaseName(e->FileName));
        return lines;
    }
    if (DirFormat == TDirOutputFormat::doWin32) {
        for (const auto* e : entries) lines.push_back(DosLine(*e));
        return lines;
    }
    if (DirFormat == TDirOutputFormat::doEPLF) {
        for (const auto* e : entries) lines.push_back(EplfLine(*e));
        return lines;
    }
    if (ExportTotalLine) {
        std::uint64_t total = 0;
        for (const auto* e : entries) total += e->NumberBlocks;
        lines.push_back("total " + std::to_string(total));
    }
    const bool full_time = Switches.find('T') != std::string::npos;
    for (const auto* e : entries) lines.push_back(UnixLongLine(*e, full_time, now));
    return lines;
}

std::vector<std::string> TFTPListOutput::MachineLines(TFactSet facts) const {
    std::vector<std::string> lines;
    lines.reserve(Items.size());
    for (const auto& item : Items) {
        std::string line;
        if ((facts & Size) && item.SizeAvail) line += "size=" + std::to_string(item.Size) + ";";
        if (facts & ItemType) {
            if (IsDir(item.ItemType)) {
                line += item.FileName == "." ? "type=cdir;" : item.FileName == ".." ? "type=pdir;" : "type=dir;";
            } else {
                line += "type=file;";
            }
        }
        if ((facts & Modify) && item.ModifiedAvail) line += "modify=" + MachineTime(item) + ";";
        lines.push_back(line.empty() ? item.FileName : line + " " + item.FileName);
    }
    return lines;
}

}  // namespace quay::ftp
