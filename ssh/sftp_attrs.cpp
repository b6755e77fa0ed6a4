// SFTP attribute blocks for protocol versions 1 to 6 and the version 3 long name.
#include "ssh/sftp_attrs.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace quay::ssh {

namespace {

using namespace attr_flag;

// Per-session status texts, indexed by code.
constexpr std::array<const char*, 31> kStatusMessages = {"Success",
                                                         "End of file",
                                                         "No such file",
                                                         "Permission denied",
                                                         "Failure",
                                                         "Bad message",
                                                         "No_connection",
                                                         "Connection lost",
                                                         "Operation unsupported",
                                                         "Invalid handle",
                                                         "No such path",
                                                         "File already exists",
                                                         "Write protect",
                                                         "No media",
                                                         "No space on filesystem",
                                                         "Quota exceeded",
                                                         "Unknown principal",
                                                         "Lock conflict",
                                                         "Directory not empty",
                                                         "Not a directory",
                                                         "Invalid filename",
                                                         "Link loop",
                                                         "Cannot delete",
                                                         "Invalid parameter",
                                                         "File is a directory",
                                                         "Byte range lock conflict",
                                                         "Byte range lock refused",
                                                         "Delete pending",
                                                         "File corrupt",
                                                         "Owner invalid",
                                                         "Group invalid"};

// Bits outside these are refused in a client's block, per version.
std::uint32_t AttributeReadForbidden(std::uint32_t version) {
    // Each mask is the complement of AttributeWriteMask for the same version, so a client may send
    // exactly the flags the server itself writes. For example, version 5 writes 0x800003FD and
    // refuses ~0x800003FD = 0x7FFFFC02.
    if (version <= 3) return ~0x8000000Fu;
    if (version == 4) return 0x7FFFFE02u;
    if (version == 5) return 0x7FFFFC02u;
    return 0x7FFF0002u;
}

// Versions 4 and up map each wire flag to one attribute.
struct FlagAttr {
    std::uint32_t flag;
    TSFTPAttribute attr;
};
// FlagsOf walks this table for versions 4 and up. Version 3 is mapped by hand because its uid/gid
// and combined-time flags have no entry here.
constexpr std::array<FlagAttr, 15> kFlagAttrs = {{
    {kSize, aSize},
    {kPermissions, aPermissions},
    {kAccessTime, aAccessTime},
    {kCreateTime, aCreateTime},
    {kModifyTime, aModifyTime},
    {kAcl, aAcl},
    {kOwnerGroup, aOwnerGroup},
    {kSubsecondTimes, aSubsecondTimes},
    {kBits, aAttrs},
    {kAllocationSize, aAllocationSize},
    {kTextHint, aTextHint},
    {kMimeType, aMimeType},
    {kLinkCount, aLinkCount},
    {kUntranslatedName, aUntranslatedName},
    {kCTime, aChangeAttrTime},
}};

std::uint32_t FlagsOf(const TSFTPFileAttributes& a, std::uint32_t version) {
    std::uint32_t f = 0;
    // Version 3 has one flag for both times, so either time being present sends both; V3Time shows
    // an unset one as now.
    if (version <= 3) {
        if (a.Has(aSize)) f |= kSize;
        if (a.Has(aOwnerGroup)) f |= kUidGid;
        if (a.Has(aPermissions)) f |= kPermissions;
        if (a.Has(aAccessTime) || a.Has(aModifyTime)) f |= kAcModTime;
    } else {
        for (const auto& [flag, attr] : kFlagAttrs)
            if (a.Has(attr)) f |= flag;
    }
    if (a.Has(aExtended)) f |= kExtended;
    // Flags the version cannot carry are dropped here, so WriteAttributes never announces or
    // writes their fields.
    return f & AttributeWriteMask(version);
}

// Seconds are always 64 bits; the 32-bit nanoseconds follow only when the block carries the
// subsecond flag. ReadTime mirrors this.
void WriteTime(net::WireWriter& w, const SFTPTime& t, bool subsecond) {
    w.U64(static_cast<std::uint64_t>(t.Seconds));
    if (subsecond) w.U32(t.Nanoseconds);
}

SFTPTime ReadTime(net::WireReader& r, bool subsecond) {
    SFTPTime t;
    t.Seconds = static_cast<std::int64_t>(r.U64());
    if (subsecond) t.Nanoseconds = r.U32();
    return t;
}

// Seconds are cut to 32 bits, the width of a version 3 time.
std::uint32_t V3Time(const SFTPTime& t) {
    // A time that was never set is shown as now rather than as 1970.
    return static_cast<std::uint32_t>(t.Seconds != 0 ? t.Seconds : std::time(nullptr));
}

// SECURITY: a count read from the wire is held against the bytes left before anything is
// reserved for it, so a forged count cannot make the server allocate gigabytes.
void CheckCount(const net::WireReader& r, std::uint32_t count, std::size_t min_item) {
    // The product is taken in 64 bits so it cannot wrap. For example, count 0x10000000 with
    // 16-byte items asks for 4 GiB, which exceeds any real remainder and throws before reserve.
    // The minimum sizes are the fixed fields plus 4-byte string length prefixes: an ACE has three
    // words and one string (16 bytes), an extended pair two strings (8 bytes).
    if (static_cast<std::uint64_t>(count) * min_item > r.Remaining())
        throw ESFTPSessionError("Unexpected end of data packet");
}

void WriteAcl(net::WireWriter& w, const TSFTPFileAttributes& a, std::uint32_t version) {
    // The ACL is built in its own writer and sent as one string, so it carries its own length.
    // ReadAcl parses it inside that string.
    net::WireWriter acl;
    if (version >= 6) acl.U32(a.AclFlags);
    acl.U32(static_cast<std::uint32_t>(a.Aces.size()));
    for (const auto& ace : a.Aces) acl.U32(ace.Type).U32(ace.Flags).U32(ace.Mask).String(ace.Who);
    w.String(acl.Data());
}

void ReadAcl(net::WireReader& r, TSFTPFileAttributes& a, std::uint32_t version) {
    const std::string_view blob = r.StringView();
    // Parsing the blob with its own reader keeps a bad ACL from reading past its length into the
    // fields after it. It also makes CheckCount weigh the count against the ACL's bytes only.
    net::WireReader acl(blob, "ACL");
    if (version >= 6) a.AclFlags = acl.U32();
    const std::uint32_t count = acl.U32();
    CheckCount(acl, count, 16);
    a.Aces.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SFTPAce ace;
        ace.Type = acl.U32();
        ace.Flags = acl.U32();
        ace.Mask = acl.U32();
        ace.Who = acl.String();
        a.Aces.push_back(std::move(ace));
    }
}

// The ls -l type letter.
char TypeLetter(const TSFTPFileAttributes& a) {
    switch (a.FileType) {
        case ftDirectory: return 'd';
        case ftSymlink: return 'l';
        case ftSocket: return 's';
        case ftCharDevice: return 'c';
        case ftBlockDevice: return 'b';
        case ftFifo: return 'p';
        default: return '-';
    }
}

}  // namespace

// A code past the table, 31 or more, reads as "Failure".
const char* DefaultStatusMessage(std::uint32_t code) {
    return code < kStatusMessages.size() ? kStatusMessages[code] : "Failure";
}

std::uint32_t AttributeWriteMask(std::uint32_t version) {
    if (version <= 3) return 0x8000000Fu;
    if (version == 4) return 0x800001FDu;
    if (version == 5) return 0x800003FDu;
    return 0x8000FFFDu;
}

void WriteAttributes(net::WireWriter& w, const TSFTPFileAttributes& a, std::uint32_t version, std::uint32_t wanted) {
    // The extended pairs have no flag of their own to ask with; they go with any request.
    const std::uint32_t f = FlagsOf(a, version) & (wanted | kExtended);
    w.U32(f);
    if (version >= 4) {
        std::uint8_t type = a.FileType;
        // Version 4 has no codes for the types ordered after ftUnknown, so they go out as
        // ftSpecial.
        if (version == 4 && type > ftUnknown) type = ftSpecial;
        w.U8(type);
    }
    if (f & kSize) w.U64(a.Size);
    if (version >= 6 && (f & kAllocationSize)) w.U64(a.AllocationSize);
    if (version <= 3) {
        if (f & kUidGid) w.U32(a.Uid).U32(a.Gid);
    } else if (f & kOwnerGroup) {
        w.String(a.Owner).String(a.Group);
    }
    if (f & kPermissions) w.U32(a.Permissions);
    if (version <= 3) {
        // Version 3 writes the access time first, then the modify time, each as 32 bits.
        if (f & kAcModTime) w.U32(V3Time(a.AccessTime)).U32(V3Time(a.ModifyTime));
    } else {
        const bool sub = f & kSubsecondTimes;
        if (f & kAccessTime) WriteTime(w, a.AccessTime, sub);
        if (f & kCreateTime) WriteTime(w, a.CreateTime, sub);
        if (f & kModifyTime) WriteTime(w, a.ModifyTime, sub);
        if (f & kCTime) WriteTime(w, a.ChangeAttrTime, sub);
        if (f & kAcl) WriteAcl(w, a, version);
        if (f & kBits) {
            // The translation-error bit exists only from version 6 on.
            const std::uint32_t bits = version >= 6 ? a.Attrs : a.Attrs & ~faTranslationError;
            w.U32(bits);
            if (version >= 6) w.U32(bits);
        }
        if (f & kTextHint) w.U8(a.TextHint);
        if (f & kMimeType) w.String(a.MimeType);
        if (f & kLinkCount) w.U32(a.LinkCount);
        if (f & kUntranslatedName) w.String(a.UntranslatedName);
    }
    // The count comes first, then each name and data string in order.
    if (f & kExtended) {
        w.U32(static_cast<std::uint32_t>(a.Extended.size()));
        for (const auto& [name, data] : a.Extended) w.String(name).String(data);
    }
}

TSFTPFileAttributes ReadAttributes(net::WireReader& r, std::uint32_t version) {
    TSFTPFileAttributes a;
    const std::uint32_t f = r.U32();
    // Any flag outside the version's set ends the session's message with an exception. Nothing
    // after it is parsed, since unknown fields would make every later offset wrong.
    if (f & AttributeReadForbidden(version)) throw ESFTPSessionError("Unsupported file attributes data");
    if (version >= 4) {
        const std::uint8_t type = r.U8();
        // Only type codes from ftFile to ftFifo are accepted; anything else throws.
        if (type < ftFile || type > ftFifo) throw ESFTPSessionError("Unknown file type");
        a.FileType = static_cast<TSFTPFileType>(type);
    }
    if (f & kSize) {
        a.Size = r.U64();
        a.Include(aSize);
    }
    if (version >= 6 && (f & kAllocationSize)) {
        a.AllocationSize = r.U64();
        a.Include(aAllocationSize);
    }
    if (version <= 3) {
        if (f & kUidGid) {
            a.Uid = r.U32();
            a.Gid = r.U32();
            a.Include(aOwnerGroup);
        }
    } else if (f & kOwnerGroup) {
        a.Owner = r.String();
        a.Group = r.String();
        a.Include(aOwnerGroup);
    }
    if (f & kPermissions) {
        a.Permissions = r.U32();
        a.Include(aPermissions);
    }
    if (version <= 3) {
        if (f & kAcModTime) {
            // Version 3 times are 32-bit seconds with no nanoseconds, and both are present
            // together.
            a.AccessTime.Seconds = r.U32();
            a.ModifyTime.Seconds = r.U32();
            a.Include(aAccessTime);
            a.Include(aModifyTime);
        }
    } else {
        const bool sub = f & kSubsecondTimes;
        if (sub) a.Include(aSubsecondTimes);
        if (f & kAccessTime) {
            a.AccessTime = ReadTime(r, sub);
            a.Include(aAccessTime);
        }
        if (f & kCreateTime) {
            a.CreateTime = ReadTime(r, sub);
            a.Include(aCreateTime);
        }
        if (f & kModifyTime) {
            a.ModifyTime = ReadTime(r, sub);
            a.Include(aModifyTime);
        }
        // The attribute-change time exists only from version 6.
        if (version >= 6 && (f & kCTime)) {
            a.ChangeAttrTime = ReadTime(r, sub);
            a.Include(aChangeAttrTime);
        }
        if (f & kAcl) {
            ReadAcl(r, a, version);
            a.Include(aAcl);
        }
        if (version >= 5 && (f & kBits)) {
            a.Attrs = r.U32();
            // Version 5 sends no valid-bits word, so every bit counts as valid.
            a.AttrsValid = version >= 6 ? r.U32() : 0xFFFFFFFFu;
            a.Include(aAttrs);
        }
        if (version >= 6) {
            if (f & kTextHint) {
                a.TextHint = r.U8();
                // Only hints 0 to 3 are accepted.
                if (a.TextHint > 3) throw ESFTPSessionError("Unknown text-hint value");
                a.Include(aTextHint);
            }
            if (f & kMimeType) {
                a.MimeType = r.String();
                a.Include(aMimeType);
            }
            if (f & kLinkCount) {
                a.LinkCount = r.U32();
                a.Include(aLinkCount);
            }
            if (f & kUntranslatedName) {
                a.UntranslatedName = r.String();
                a.Include(aUntranslatedName);
            }
        }
    }
    if (f & kExtended) {
        const std::uint32_t count = r.U32();
        CheckCount(r, count, 8);
        a.Extended.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string name = r.String();
            // The name is read into its own variable first because the order in which function
            // arguments are evaluated is unspecified. This keeps the name read before the data.
            a.Extended.emplace_back(std::move(name), r.String());
        }
        a.Include(aExtended);
    }
    // When the block left the type unknown, the type bits of the permissions decide it. For
    // example, 0x41ED & 0xF000 = 0x4000 gives a directory; other kinds stay unknown.
    if (a.FileType == ftUnknown && a.Has(aPermissions)) {
        switch (a.Permissions & 0xF000) {
            case 0x8000: a.FileType = ftFile; break;
            case 0x4000: a.FileType = ftDirectory; break;
            case 0xA000: a.FileType = ftSymlink; break;
            default: break;
        }
    }
    return a;
}

std::string LongName(const std::string& name, const TSFTPFileAttributes& a, std::time_t now) {
    std::string mode(1, TypeLetter(a));
    static constexpr char kRwx[] = "rwx";
    // Bit i is tested from 8 down to 0, and kRwx[(8 - i) % 3] cycles r, w, x. For example, 0755 is
    // binary 111101101 and gives "rwxr-xr-x". Without permissions every position is '-'.
    for (int i = 8; i >= 0; --i) mode += (a.Has(aPermissions) && (a.Permissions >> i) & 1) ? kRwx[(8 - i) % 3] : '-';
    char links[16];
    // The link count is right-aligned in 3 columns and is 1 when it is absent.
    std::snprintf(links, sizeof links, "%3u", a.Has(aLinkCount) ? a.LinkCount : 1u);
    char owners[600];
    // Each name is cut at 256 characters and padded to 8, so 256 + 1 + 256 plus the terminator
    // fits in 600.
    if (a.Has(aOwnerGroup)) std::snprintf(owners, sizeof owners, "%-8.256s %-8.256s", a.Owner.c_str(), a.Group.c_str());
    else std::snprintf(owners, sizeof owners, "%8s %8s", "", "");
    char size[32];
    std::snprintf(size, sizeof size, "%8llu", static_cast<unsigned long long>(a.Has(aSize) ? a.Size : 0));
    // Twelve spaces match the width of both date forms: "Jan 05 13:45" and "Jan 05  2019" are each
    // 12 characters.
    char when[32] = "            ";
    if (a.Has(aModifyTime)) {
        const std::time_t t = static_cast<std::time_t>(a.ModifyTime.Seconds);
        std::tm tm{};
        if (localtime_r(&t, &tm)) {
            static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            // As ls -l: the time of day for the last six months, else the year (so a
            // client parsing the line does not put an old file into this year).
            constexpr std::int64_t kSixMonths = 365 * 86400 / 2;
            const std::int64_t age = static_cast<std::int64_t>(now) - a.ModifyTime.Seconds;
            if (age >= 0 && age < kSixMonths)
                std::snprintf(when, sizeof when, "%s %02d %02d:%02d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                              tm.tm_min);
            else std::snprintf(when, sizeof when, "%s %02d  %04d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
        }
    }
    // Fields are joined by single spaces, with the name last and unpadded, so it may hold spaces.
    return mode + " " + links + " " + owners + " " + size + " " + when + " " + name;
}

}  // namespace quay::ssh
