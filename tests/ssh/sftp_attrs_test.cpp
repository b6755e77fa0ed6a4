// Attribute blocks per version, the version 3 long name, and client path mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ssh/sftp_attrs.h"
#include "ssh/sftp_paths.h"

namespace quay::ssh {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a regular file with every optional attribute set and included, using small distinct
// values so each field can be found at its place in the expected bytes; for example, Size 0x0102
// appears as the bytes 1, 2 at the end of an eight-byte field.
TSFTPFileAttributes SampleFile() {
    TSFTPFileAttributes a;
    a.FileType = ftFile;
    a.Size = 0x0102;
    a.AllocationSize = 0x0200;
    a.Owner = "al";
    a.Group = "g";
    a.Uid = 7;
    a.Gid = 9;
    a.Permissions = 0x81A4;  // regular file, 0644
    a.AccessTime = {0x10, 5};
    a.ModifyTime = {0x20, 6};
    a.ChangeAttrTime = {0x30, 7};
    a.Attrs = faHidden | faTranslationError;
    a.LinkCount = 1;
    a.AclFlags = 2;
    // Include marks a field as valid. A field that is set but not included is not written, as the
    // subsecond test shows after it clears Valid.
    for (auto at : {aSize, aAllocationSize, aOwnerGroup, aPermissions, aAccessTime, aModifyTime, aChangeAttrTime, aAcl,
                    aAttrs, aLinkCount})
        a.Include(at);
    return a;
}

// Each row holds the exact block one version writes for SampleFile. The test then reads that block
// back with the same version, which must use up every byte and give back the size, the permissions
// and the type.
TEST(SftpAttributes, WritesTheLayoutOfEachVersion) {
    const struct {
        std::uint32_t version;
        Bytes expected;
    } cases[] = {
        // flags SIZE|UIDGID|PERMISSIONS|ACMODTIME; uint32 times
        {3, {0, 0, 0, 0x0F, 0, 0, 0,    0,    0, 0, 1, 2,    0, 0, 0, 7,
             0, 0, 0, 9,    0, 0, 0x81, 0xA4, 0, 0, 0, 0x10, 0, 0, 0, 0x20}},
        // flags SIZE|PERM|ATIME|MTIME|ACL|OWNERGROUP; type byte; int64 times; ACL without flags
        {4, {0,    0,    0, 0xED, 1, 0, 0, 0, 0, 0,    0, 1, 2, 0, 0, 0, 2, 'a',  'l', 0, 0, 0, 1, 'g', 0, 0,
             0x81, 0xA4, 0, 0,    0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x20, 0,   0, 0, 4, 0, 0,   0, 0}},
        // version 5 adds the bits, without translation-error
        {5,
         {0, 0, 0x02, 0xED, 1, 0, 0, 0,    0, 0, 0, 1, 2, 0, 0, 0,    2, 'a', 'l', 0, 0, 0, 1, 'g', 0, 0, 0x81, 0xA4,
          0, 0, 0,    0,    0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0,   0,   4, 0, 0, 0, 0,   0, 0, 0,    0x04}},
        // version 6: allocation size, ctime, ACL flags, bits twice, link count
        {6, {0, 0,    0xA6, 0xED, 1,   0,   0, 0, 0, 0,    0,   1,    2,    0,    0,    0,    0,    0,    0, 2, 0,
             0, 0,    0,    2,    'a', 'l', 0, 0, 0, 1,    'g', 0,    0,    0x81, 0xA4, 0,    0,    0,    0, 0, 0,
             0, 0x10, 0,    0,    0,   0,   0, 0, 0, 0x20, 0,   0,    0,    0,    0,    0,    0,    0x30, 0, 0, 0,
             8, 0,    0,    0,    2,   0,   0, 0, 0, 0,    0,   0x08, 0x04, 0,    0,    0x08, 0x04, 0,    0, 0, 1}},
    };
    for (const auto& [version, expected] : cases) {
        net::WireWriter w;
        // A wanted mask of ~0u asks for every field, so the block holds everything the version can
        // carry.
        WriteAttributes(w, SampleFile(), version, ~0u);
        EXPECT_EQ(w.Data(), expected) << "version " << version;
        // What the server writes, it reads back the same way.
        net::WireReader r(w.Data());
        const auto back = ReadAttributes(r, version);
        // An empty reader shows that the reader and the writer agree on each field's width, with
        // no bytes left over.
        EXPECT_TRUE(r.Empty());
        EXPECT_EQ(back.Size, 0x0102u);
        EXPECT_EQ(back.Permissions, 0x81A4u);
        // Version 3 writes no type byte, so on reading, ftFile can only come from the type bits in
        // Permissions 0x81A4.
        EXPECT_EQ(back.FileType, ftFile);
    }
}

// A STAT of version 4 and up gets exactly the fields its flags ask for; a block nobody
// asked about (READDIR) carries the fields of every version: size, owner, permissions and
// times, not the ACL (whose empty form reads as "deny all"), bits, allocation size, link
// count or change time.
TEST(SftpAttributes, BlocksCarryTheAskedFieldsAndTheAclOnlyOnRequest) {
    using namespace attr_flag;
    // Each row pairs a version and a wanted mask with the exact block. For example, version 6 with
    // kSize | kModifyTime gives flags 0x21, type byte 1, the 8-byte size 0x0102 and the 8-byte
    // time 0x20, with nothing else.
    const struct {
        std::uint32_t version, wanted;
        Bytes expected;
    } cases[] = {
        {6, kSize | kModifyTime, {0, 0, 0, 0x21, 1, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0x20}},
        {4, 0, {0, 0, 0, 0, 1}},
        {6, kAcl, {0, 0, 0, 0x40, 1, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0}},
        {3, kUnaskedAttributes, {0, 0, 0, 0x0F, 0, 0, 0,    0,    0, 0, 1, 2,    0, 0, 0, 7,
                                 0, 0, 0, 9,    0, 0, 0x81, 0xA4, 0, 0, 0, 0x10, 0, 0, 0, 0x20}},
    };
    // A wanted mask of 0 on version 4 still writes the flags and the type byte, five bytes in all,
    // because the type is not optional there.
    for (const auto& [version, wanted, expected] : cases) {
        net::WireWriter w;
        WriteAttributes(w, SampleFile(), version, wanted);
        EXPECT_EQ(w.Data(), expected) << "version " << version << " wanted " << wanted;
    }
    // Called without a wanted mask (the READDIR form), versions 4 to 6 set only the size,
    // permissions, both times and owner/group. Reading the block back shows no ACL, so an empty
    // one is never sent.
    for (std::uint32_t version : {4u, 5u, 6u}) {
        net::WireWriter w;
        WriteAttributes(w, SampleFile(), version);
        EXPECT_EQ(w.Data()[0], 0) << version;
        EXPECT_EQ(w.Data()[1], 0) << version;
        EXPECT_EQ(w.Data()[2], 0) << version;
        EXPECT_EQ(w.Data()[3], kSize | kPermissions | kAccessTime | kModifyTime | kOwnerGroup) << version;
        net::WireReader r(w.Data());
        EXPECT_FALSE(ReadAttributes(r, version).Has(aAcl));
        EXPECT_TRUE(r.Empty());
    }
}

// With only the modify time included, adding aSubsecondTimes lengthens the version 6 block by 4
// bytes and sets 0x01 in the third flag byte. The 0x20 time bit in the fourth byte stays.
TEST(SftpAttributes, SubsecondTimesOnlyWhenAsked) {
    auto a = SampleFile();
    // Clearing Valid drops every field SampleFile included, so the only difference between the two
    // blocks comes from the subsecond flag.
    a.Valid = 0;
    a.Include(aModifyTime);
    net::WireWriter plain, sub;
    WriteAttributes(plain, a, 6);
    a.Include(aSubsecondTimes);
    WriteAttributes(sub, a, 6);
    EXPECT_EQ(plain.Size() + 4, sub.Size());
    EXPECT_EQ(sub.Data()[3], 0x20);
    EXPECT_EQ(sub.Data()[2], 0x01);
}

// Each block either sets a flag or value its version does not define, or claims more data than it
// holds. Reading must throw ESFTPSessionError with that exact text. Any other exception type
// escapes and fails the test.
TEST(SftpAttributes, RefusesWhatTheVersionDoesNotAllow) {
    const struct {
        std::uint32_t version;
        Bytes block;
        const char* error;
    } cases[] = {
        {3, {0, 0, 0, 0x10}, "Unsupported file attributes data"},
        {4, {0, 0, 0, 0x02, 1}, "Unsupported file attributes data"},
        {5, {0, 0, 0x04, 0, 1}, "Unsupported file attributes data"},
        {6, {0, 1, 0, 0, 1}, "Unsupported file attributes data"},
        {4, {0, 0, 0, 0, 0}, "Unknown file type"},
        {6, {0, 0, 0, 0, 10}, "Unknown file type"},
        {6, {0, 0, 0x08, 0, 1, 4}, "Unknown text-hint value"},
        // an ACE count far beyond the bytes present is refused before any allocation
        {6, {0, 0, 0, 0x40, 1, 0, 0, 0, 8, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF}, "Unexpected end of data packet"},
        {3, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, "Unexpected end of data packet"},
    };
    // Each row gets a fresh reader, so an error thrown by one row cannot leave state behind for
    // the next.
    for (const auto& [version, block, error] : cases) {
        net::WireReader r(block);
        try {
            ReadAttributes(r, version);
            ADD_FAILURE() << "accepted for version " << version;
        } catch (const ESFTPSessionError& e) {
            EXPECT_STREQ(e.what(), error) << "version " << version;
        }
    }
}

// Flags 0x0C cover the permissions and version 3's single combined time field. That field fills
// both AccessTime (5) and ModifyTime (6), and the directory bits in the permissions give
// ftDirectory.
TEST(SftpAttributes, ReadsVersion3TimesAsBothAndTakesTypeFromPermissions) {
    const Bytes block = {0, 0, 0, 0x0C, 0, 0, 0x41, 0xED, 0, 0, 0, 5, 0, 0, 0, 6};
    net::WireReader r(block);
    const auto a = ReadAttributes(r, 3);
    EXPECT_TRUE(a.Has(aAccessTime) && a.Has(aModifyTime));
    EXPECT_EQ(a.AccessTime.Seconds, 5);
    EXPECT_EQ(a.ModifyTime.Seconds, 6);
    EXPECT_EQ(a.FileType, ftDirectory);
}

TEST(SftpAttributes, LongNameOfVersion3) {
    // Sets the process time zone to UTC so that the time shown matches the tm fields turned into
    // seconds with timegm.
    setenv("TZ", "UTC", 1);
    tzset();
    TSFTPFileAttributes a;
    a.FileType = ftFile;
    a.Size = 1234;
    a.Permissions = 0100644;
    a.LinkCount = 1;
    a.Owner = "alice";
    a.Group = "staff";
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 3;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    a.ModifyTime.Seconds = timegm(&tm);
    for (auto at : {aSize, aPermissions, aLinkCount, aOwnerGroup, aModifyTime}) a.Include(at);
    // soon is one day after the modify time, so the file counts as recent and shows hour:minute
    // rather than the year.
    const std::time_t soon = a.ModifyTime.Seconds + 86400;
    EXPECT_EQ(LongName("a.txt", a, soon), "-rw-r--r--   1 alice    staff        1234 Jan 03 14:05 a.txt");
    // As ls -l: older than six months, or in the future, shows the year.
    EXPECT_EQ(LongName("a.txt", a, soon + 200 * 86400), "-rw-r--r--   1 alice    staff        1234 Jan 03  2026 a.txt");
    // soon minus two days is one day before the modify time, which puts the file in the future and
    // shows the year, just as at 200 days old.
    EXPECT_EQ(LongName("a.txt", a, soon - 2 * 86400), "-rw-r--r--   1 alice    staff        1234 Jan 03  2026 a.txt");
    a.FileType = ftDirectory;
    a.Permissions = 040755;
    a.LinkCount = 2;
    // Midnight checks that both hour and minute are zero-padded, giving 00:00.
    tm.tm_hour = 0;
    tm.tm_min = 0;
    a.ModifyTime.Seconds = timegm(&tm);
    EXPECT_EQ(LongName("d", a, soon), "drwxr-xr-x   2 alice    staff        1234 Jan 03 00:00 d");
    // The type letter of each kind of entry.
    const struct {
        TSFTPFileType type;
        char letter;
    } types[] = {{ftSymlink, 'l'},    {ftFile, '-'},        {ftFifo, 'p'},   {ftSocket, 's'},
                 {ftCharDevice, 'c'}, {ftBlockDevice, 'b'}, {ftUnknown, '-'}};
    // ftUnknown falls back to '-', the same letter as a plain file.
    for (const auto& [type, letter] : types) {
        a.FileType = type;
        EXPECT_EQ(LongName("x", a, soon)[0], letter) << int(type);
    }
    // Unknown fields keep their columns: 17 blanks for owner and group, 12 for the time.
    EXPECT_EQ(LongName("x", TSFTPFileAttributes{}),
              "----------   1 " + std::string(17, ' ') + "        0 " + std::string(12, ' ') + " x");
}

// Canonical paths drop leading and repeated separators and "." segments, keeping drive, UNC and
// "~" prefixes. For example, in "a/../.." the first ".." cancels "a" and the second has nothing to
// cancel, so it stays as "..". In "C:/x/../.." the climb stops at the drive root "C:/".
TEST(SftpPaths, CanonicalFormAndRootPrefixes) {
    const struct {
        const char* in;
        const char* canonical;
    } cases[] = {
#ifdef _WIN32
        {"/docs/a.txt", "docs\\a.txt"},
        {"docs/./a.txt", "docs\\a.txt"},
        {"/docs//a.txt", "docs\\a.txt"},
        {"a/../..", ".."},
        {"C:/x/../..", "C:\\"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"~", "~\\"},
        {"/ /a", "a"},
#else
        // Only "/" separates, and " " is a name.
        {"/docs/a.txt", "docs/a.txt"},
        {"docs/./a.txt", "docs/a.txt"},
        {"/docs//a.txt", "docs/a.txt"},
        {"a/../..", ".."},
        {"C:/x/../..", "C:/"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"~", "~/"},
        {"/ /a", " /a"},
        {"a:b.txt", "a:b.txt"},
#endif
    };
    // Each input maps to one canonical string; the rows vary by platform because only Windows
    // treats "\\" and " " specially.
    for (const auto& [in, canonical] : cases) EXPECT_EQ(GetCanonicalPath(in), canonical) << in;
}

// ConfinePath splits a client path into elements under the home, refusing drive-prefixed paths
// (and on Windows, UNC and double-separator forms). LocalPath joins the elements onto "/h". For
// example, "a/../../b" pushes a, pops it, drops the second ".." at the home root, then pushes b,
// giving "/h/b".
TEST(SftpPaths, ConfinesEveryPathToTheHomeAndStopsDotDotThere) {
    const struct {
        const char* in;
        bool allowed;
        const char* local;
    } cases[] = {
        {".", true, "/h"},
        {"/", true, "/h"},
        {"", true, "/h"},
        {"~", true, "/h"},
        {"~/a", true, "/h/a"},
        {"/docs/a.txt", true, "/h/docs/a.txt"},
        {"docs/./a.txt", true, "/h/docs/a.txt"},
        {"/docs//a.txt", true, "/h/docs/a.txt"},
        {"/sub/../sub", true, "/h/sub"},
        {"..", true, "/h"},
        {"/..", true, "/h"},
        {"a/../../b", true, "/h/b"},
        {"C:/Windows", false, ""},
        {"c:", false, ""},
#ifdef _WIN32
        {"a\\b", true, "/h/a/b"},
        {"..\\x", true, "/h/x"},
        {"/d/ /n", true, "/h/d/n"},
        {"\\\\srv\\share", false, ""},
        {"//etc/passwd", false, ""},
        {"/\\etc", false, ""},
#else
        // Only "/" separates: "\\" and " " belong to names, "a:b" is no drive.
        {"a\\b", true, "/h/a\\b"},
        {"..\\x", true, "/h/..\\x"},
        {"/d/ /n", true, "/h/d/ /n"},
        {"a:b.txt", true, "/h/a:b.txt"},
        {"\\\\srv\\share", true, "/h/\\\\srv\\share"},
        {"/\\etc", true, "/h/\\etc"},
        // Repeated separators are one: "//x" is "/x" inside the home.
        {"//etc/passwd", true, "/h/etc/passwd"},
        {"///a//b", true, "/h/a/b"},
        {"//..", true, "/h"},
#endif
    };
    for (const auto& [in, allowed, local] : cases) {
        std::vector<std::string> el;
        // ASSERT stops at the first wrong verdict, since a refused path leaves no elements worth
        // joining.
        ASSERT_EQ(ConfinePath(in, el), allowed) << in;
        if (allowed) {
            EXPECT_EQ(LocalPath("/h", el), local) << in;
        }
    }
    std::vector<std::string> el;
    // The two-argument constructor keeps the embedded NUL and all 10 bytes. Such a path is refused
    // outright rather than confined.
    EXPECT_FALSE(ConfinePath(std::string("a\0/../../x", 10), el));
}

}  // namespace
}  // namespace quay::ssh
