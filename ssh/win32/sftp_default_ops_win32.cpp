// The SFTP server's default file operations on Windows: files are opened beneath the
// session's home by BeneathRoot with the share modes the client's block flags ask for, and
// read and written at explicit offsets through their handles. Attributes come from the
// file's own attributes; owners, groups and ACLs are not reported.
#include <windows.h>

#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/beneath.h"
#include "platform/win32/win_text.h"
#include "ssh/sftp_local.h"
#include "ssh/sftp_paths.h"
#include "ssh/sftp_server.h"

namespace quay::ssh {

namespace local {

std::string SystemMessage(int err) { return std::strerror(err); }

// Every system error maps to the generic erFailure code.
TSFTPErrorCode SystemCodeOf(int) { return erFailure; }

}  // namespace local

using namespace local;

namespace {

// Maps a C runtime descriptor to the Windows handle behind it; the Handle fields of file handles
// hold such descriptors.
HANDLE HandleOf(std::intptr_t fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(static_cast<int>(fd))); }

// Converts the thread's last Windows error to an errno-style value before Fail.
void FailLast(TSFTPError& e) { Fail(e, platform::win::FileErrnoOf(::GetLastError())); }

// The status of the file open on `fd`.
bool StatOf(std::intptr_t fd, struct stat& st) { return ::fstat(static_cast<int>(fd), &st) == 0; }

// Attributes as the status shows them; the read-only attribute is the missing owner write
// permission, names starting with "." are hidden as on the other systems.
void FillAttributes(const struct stat& st, const std::string& name, TSFTPFileAttributes& a) {
    // Whether the caller asked for subsecond times survives the reset of Valid; the times are
    // still given with zero nanoseconds.
    const bool subsecond = a.Has(aSubsecondTimes);
    a.Valid = 0;
    if (S_ISLNK(st.st_mode)) a.FileType = ftSymlink;
    else if (S_ISDIR(st.st_mode)) a.FileType = ftDirectory;
    else if (S_ISREG(st.st_mode)) a.FileType = ftFile;
    else a.FileType = ftUnknown;
    a.Size = a.AllocationSize = static_cast<std::uint64_t>(st.st_size);
    // Permissions are st_mode as the status gives it, file-type bits included.
    a.Permissions = st.st_mode;
    a.AccessTime = {static_cast<std::int64_t>(st.st_atime), 0};
    a.ModifyTime = {static_cast<std::int64_t>(st.st_mtime), 0};
    a.ChangeAttrTime = {static_cast<std::int64_t>(st.st_ctime), 0};
    for (auto attr :
         {aSize, aAllocationSize, aPermissions, aAccessTime, aModifyTime, aChangeAttrTime, aAcl, aAttrs, aLinkCount})
        a.Include(attr);
    if (subsecond) a.Include(aSubsecondTimes);
    // The link count is always 1, and an ACL is reported present but with no entries.
    a.LinkCount = 1;
    a.AclFlags = kAclControlPresent;
    a.Aces.clear();
    a.Attrs = 0;
    // For example ".profile" is hidden, while "." and ".." are not.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a.Attrs |= faHidden;
    if (!(st.st_mode & S_IWUSR)) a.Attrs |= faReadonly;
}

// Splits a 64-bit offset for OVERLAPPED: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t pos) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(pos & 0xFFFFFFFF);
    o.OffsetHigh = static_cast<DWORD>(pos >> 32);
    return o;
}

// A second handle on the open file with the rights to change its attributes, whatever the
// client opened it for.
HANDLE AttributeHandle(HANDLE h) {
    return ::ReOpenFile(h, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
}

FILETIME FileTime(const timespec& ts) {
    // Unix seconds are shifted by 11644473600 s to the file-time epoch and scaled to 100 ns ticks,
    // so Unix time 0 becomes 116444736000000000. Nanoseconds are truncated: 250 ns gives 2 ticks.
    const std::uint64_t t = static_cast<std::uint64_t>(ts.tv_sec + 11644473600LL) * 10000000ULL +
                            static_cast<std::uint64_t>(ts.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(t >> 32)};
}

// Applies size, permissions (the owner's write bit, as the read-only attribute) and times to
// an open file. Owners, groups, ACLs and attribute bits are not applied.
void ApplyAttributes(std::intptr_t fd, bool is_dir, const TSFTPFileAttributes& a, TSFTPError& e) {
    const HANDLE h = HandleOf(fd);
    // Sizes apply only to files and are ignored for a folder.
    if (!is_dir) {
        // An allocation size below the new size is refused, as is a size beyond the signed 64-bit
        // end-of-file range.
        if (a.Has(aAllocationSize) && a.Has(aSize) && a.AllocationSize < a.Size) return e.Set(erInvalidParameter);
        if (a.Has(aSize)) {
            if (a.Size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return e.Set(erInvalidParameter);
            FILE_END_OF_FILE_INFO eof{};
            eof.EndOfFile.QuadPart = static_cast<LONGLONG>(a.Size);
            // Setting the end of file both shortens and extends the file.
            if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) return FailLast(e);
        }
    }
    // A size-only change ends here, without a second handle being opened.
    if (!a.Has(aPermissions) && !a.Has(aAccessTime) && !a.Has(aModifyTime)) return e.Set(erOk);
    const HANDLE attrs = AttributeHandle(h);
    if (attrs == INVALID_HANDLE_VALUE) return FailLast(e);
    bool ok = true;
    if (a.Has(aPermissions)) {
        FILE_BASIC_INFO basic{};
        ok = ::GetFileInformationByHandleEx(attrs, FileBasicInfo, &basic, sizeof basic);
        if (ok) {
            // Only the owner write bit (0200) is used: if it is set, the read-only attribute is
            // cleared; if it is clear, the attribute is set.
            if (a.Permissions & 0200) basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            else basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
            // To SetFileInformationByHandle, FileAttributes 0 means leave unchanged. Clearing
            // read-only on a file with no other attribute therefore needs FILE_ATTRIBUTE_NORMAL,
            // or read-only would stay.
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            ok = ::SetFileInformationByHandle(attrs, FileBasicInfo, &basic, sizeof basic);
        }
    }
    if (ok && (a.Has(aAccessTime) || a.Has(aModifyTime))) {
        const Times ts(a);
        FILETIME ft[2];
        const FILETIME* set[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            // The first Times entry is applied as access time and the second as write time. An
            // omitted one is passed as null, which leaves that time unchanged, and the creation
            // time is never touched.
            if (ts.ts[i].tv_nsec == UTIME_OMIT) continue;
            ft[i] = FileTime(ts.ts[i]);
            set[i] = &ft[i];
        }
        ok = ::SetFileTime(attrs, nullptr, set[0], set[1]);
    }
    // The error is saved before CloseHandle can change it.
    const DWORD err = ::GetLastError();
    ::CloseHandle(attrs);
    if (!ok) return Fail(e, platform::win::FileErrnoOf(err));
    e.Set(erOk);
}

// A folder's entries, read when it is opened.
struct DirectoryListing {
    // A snapshot taken at open; next indexes the entry the following read returns.
    std::vector<platform::BeneathEntry> entries;
    std::size_t next = 0;
};

}  // namespace

long long local::TransferOnce(std::intptr_t handle, bool writing, bool at_position, std::uint64_t off, char* p,
                              std::size_t size, int& err) {
    // Each transfer is capped at 1 GiB and may move fewer bytes than asked.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD n = 0;
    OVERLAPPED at = At(off);
    const HANDLE h = HandleOf(handle);
    // With at_position set, no OVERLAPPED is passed, so the handle's current position is used;
    // otherwise the transfer happens at off.
    const BOOL ok = writing ? ::WriteFile(h, p, want, &n, at_position ? nullptr : &at)
                            : ::ReadFile(h, p, want, &n, at_position ? nullptr : &at);
    if (ok) return n;
    const DWORD last = ::GetLastError();
    // Reading at or past end of file can report ERROR_HANDLE_EOF, which is returned as 0 bytes
    // rather than as an error.
    if (last == ERROR_HANDLE_EOF) return 0;
    err = platform::win::FileErrnoOf(last);
    return -1;
}

int local::SeekFile(std::intptr_t handle, bool to_end) {
    // Moves to the start or the end of the file; returns 0, or the errno value on failure.
    return ::_lseeki64(static_cast<int>(handle), 0, to_end ? SEEK_END : SEEK_SET) < 0 ? errno : 0;
}

void TSFTPServer::DefaultOpenFile(TSFTPSessionInfo& s, const SFTPOpenRequest& rq, std::unique_ptr<TSFTPFileHandle>& out,
                                  TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, rq.Path, rel, e);
    if (!home) return;
    const bool nofollow = rq.OpenFlags & kOpenNoFollow;
    OpenIntent intent;
    if (!OpenIntentOf(rq, intent, e)) return;
    intent.flags |= O_CLOEXEC | O_BINARY;
    // The create mode is limited to permission bits, and the last argument follows links unless
    // the client set kOpenNoFollow.
    OwnedFd fd(home->Open(rel, intent.flags, static_cast<unsigned>(rq.CreateMode & 0777), !nofollow));
    // -EBUSY from Open is reported as a file in use rather than as a system error.
    if (fd.Get() == -EBUSY) return e.Set(erFailure, "The file is in use by another session");
    if (Failed(fd.Get(), e)) return;
    struct stat st {};
    if (!StatOf(fd.Get(), st)) return Fail(e, errno);
    // Folders cannot be opened as files; on this return OwnedFd closes the descriptor.
    if (S_ISDIR(st.st_mode)) return e.Set(erFailure, "File is a directory");
    auto handle = std::make_unique<TSFTPFileHandle>();
    // Share arbitration between sessions comes before truncation, so a file another session holds
    // incompatibly is refused before any data is cut.
    if (!handle->Share.Acquire(fd.Get(), intent.share, &s))
        return e.Set(erFailure, "The file is in use by another session");
    if (intent.truncate) {
        FILE_END_OF_FILE_INFO eof{};
        if (!::SetFileInformationByHandle(HandleOf(fd.Get()), FileEndOfFileInfo, &eof, sizeof eof)) return FailLast(e);
    }
    // Deleted at close through its own handle: never by a name resolved again then.
    handle->DeleteOnClose = rq.OpenFlags & kOpenDeleteOnClose;
    // FileName is the session-visible path, HomePath alone when rel is empty; BaseName of it
    // decides the hidden attribute later.
    handle->FileName = rel.empty() ? s.HomePath : s.HomePath + "/" + rel;
    // The descriptor passes to the handle only at the end, so every earlier return leaves OwnedFd
    // to close it.
    handle->Handle = fd.Release();
    handle->Append = rq.OpenFlags & (kOpenAppendData | kOpenAppendAtomic);
    handle->TextMode = rq.OpenFlags & kOpenTextMode;
    out = std::move(handle);
    e.Set(erOk);
}

void TSFTPServer::DefaultCloseFile(TSFTPSessionInfo&, TSFTPFileHandle* f, TSFTPSearchRec* d, TSFTPError& e) {
    e.Set(erOk);
    if (f && f->Handle >= 0) {
        const HANDLE h = HandleOf(f->Handle);
        if (f->DeleteOnClose) {
            // DELETE rights come from a fresh handle on the same open file; if none can be had,
            // the file is closed and kept. The disposition removes the file once its handles are
            // closed.
            const HANDLE del = ::ReOpenFile(h, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
            if (del != INVALID_HANDLE_VALUE) {
                FILE_DISPOSITION_INFO disposition{TRUE};
                ::SetFileInformationByHandle(del, FileDispositionInfo, &disposition, sizeof disposition);
                ::CloseHandle(del);
            }
        }
        // The share is released before the descriptor closes, and Handle becomes -1 so a second
        // close skips this part.
        f->Share.Release();
        // A failed close can mean lost data (a deferred write error): report it.
        if (::_close(static_cast<int>(f->Handle)) != 0) Fail(e, errno);
        f->Handle = -1;
    }
    // A search record's listing is freed here too; one call can close both a file and a search.
    if (d && d->Search) {
        delete static_cast<DirectoryListing*>(d->Search);
        d->Search = nullptr;
    }
}

void TSFTPServer::DefaultOpenDirectory(TSFTPSessionInfo& s, const std::string& path,
                                       std::unique_ptr<TSFTPSearchRec>& out, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    auto listing = std::make_unique<DirectoryListing>();
    // The whole folder is read at open, so later changes to it are not seen by this listing.
    if (Failed(home->ReadDir(rel, listing->entries), e)) return;
    // The folder's own entries first, as a POSIX folder lists them.
    struct stat self {};
    // Both dot entries take the folder's own status, so ".." shows this folder's attributes; if
    // that status fails, no dot entries are added.
    if (home->Stat(rel, self) == 0) {
        listing->entries.insert(listing->entries.begin(),
                                {platform::BeneathEntry{".", self}, platform::BeneathEntry{"..", self}});
    }
    out = std::make_unique<TSFTPSearchRec>();
    out->Search = listing.release();
    out->Path = rel.empty() ? s.HomePath : s.HomePath + "/" + rel;
    e.Set(erOk);
}

void TSFTPServer::DefaultReadDirectory(TSFTPSessionInfo&, TSFTPSearchRec& d, TSFTPFileInfo& out, TSFTPError& e) {
    auto* listing = static_cast<DirectoryListing*>(d.Search);
    // Gives one entry per call, and erEof once the snapshot is used up or there is none.
    if (!listing || listing->next >= listing->entries.size()) return e.Set(erEof);
    d.First = false;
    const auto& entry = listing->entries[listing->next++];
    out.FileName = entry.name;
    FillAttributes(entry.st, out.FileName, out.Attributes);
    e.Set(erOk);
}

void TSFTPServer::DefaultRetrieveAttributes(TSFTPSessionInfo& s, const std::string& path, bool follow,
                                            TSFTPFileAttributes& a, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    struct stat st {};
    const int rc = home->Stat(rel, st, follow);
    // A missing path, or a non-folder part way along it, is reported as no such file; other errors
    // go through Failed.
    if (rc == -ENOENT || rc == -ENOTDIR) return e.Set(erNoSuchFile);
    if (Failed(rc, e)) return;
    FillAttributes(st, BaseName(rel), a);
    e.Set(erOk);
}

void TSFTPServer::DefaultRetrieveAttributesByHandle(TSFTPSessionInfo&, TSFTPFileHandle& f, TSFTPFileAttributes& a,
                                                    TSFTPError& e) {
    struct stat st {};
    if (!StatOf(f.Handle, st)) return Fail(e, errno);
    FillAttributes(st, BaseName(f.FileName), a);
    e.Set(erOk);
}

void TSFTPServer::DefaultSetAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                                       TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    struct stat st {};
    if (Failed(home->Stat(rel, st, true), e)) return;
    const bool sizes = a.Has(aSize) || a.Has(aAllocationSize);
    // Folders open read-only as folders, a size change needs write access, and anything else opens
    // with O_PATH only.
    const int flags = O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : sizes ? O_WRONLY : O_PATH);
    OwnedFd fd(home->Open(rel, flags));
    if (Failed(fd.Get(), e)) return;
    // The kind is taken from what was opened, not from the check before it.
    if (!StatOf(fd.Get(), st)) return Fail(e, errno);
    ApplyAttributes(fd.Get(), S_ISDIR(st.st_mode), a, e);
}

void TSFTPServer::DefaultSetAttributesByHandle(TSFTPSessionInfo&, TSFTPFileHandle& f, const TSFTPFileAttributes& a,
                                               TSFTPError& e) {
    // Handles are always files, since DefaultOpenFile refuses folders, so sizes are applied.
    ApplyAttributes(f.Handle, false, a, e);
}

void TSFTPServer::DefaultFileSystemInfo(TSFTPSessionInfo& s, const std::string& path, TSFTPFileHandle* f,
                                        SFTPFileSystemInfo& out, TSFTPError& e) {
    std::string where;
    if (f) {
        where = platform::DescriptorPath(static_cast<int>(f->Handle));
    } else {
        std::string rel;
        const auto* home = Locate(*this, s, path, rel, e);
        if (!home) return;
        OwnedFd fd(home->Open(rel, O_PATH | O_CLOEXEC));
        if (Failed(fd.Get(), e)) return;
        where = platform::DescriptorPath(fd.Get());
    }
    // UTF-16 never needs more units than the UTF-8 has bytes, so bytes + 1 leaves room for the
    // terminator; the string is then cut to the returned count, terminator included.
    std::wstring wide(where.size() + 1, L'\0');
    wide.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, where.c_str(), -1, wide.data(), static_cast<int>(wide.size()))));
    wchar_t volume[MAX_PATH] = {};
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0, name_max = 0, fs_flags = 0, serial = 0;
    ULARGE_INTEGER avail{}, total{}, free{};
    // Looks up the volume root holding the path, then its cluster geometry, byte totals and name
    // limit.
    if (!::GetVolumePathNameW(wide.c_str(), volume, MAX_PATH) ||
        !::GetDiskFreeSpaceW(volume, &sectors, &bytes, &free_clusters, &clusters) ||
        !::GetDiskFreeSpaceExW(volume, &avail, &total, &free) ||
        !::GetVolumeInformationW(volume, nullptr, 0, &serial, &name_max, &fs_flags, nullptr, 0))
        return FailLast(e);
    // Block size is sectors per cluster times bytes per sector: 8 × 512 gives 4096, and a 1 GiB
    // total then gives 262144 blocks. A zero block size is refused before any division.
    const std::uint64_t block = std::uint64_t{sectors} * bytes;
    if (block == 0) return e.Set(erFailure);
    // The counts are the byte totals divided by the block size, and three fields are 0. Then come
    // the volume serial, flags of 1 only for a read-only volume, and the longest name length.
    out = {block,
           block,
           total.QuadPart / block,
           free.QuadPart / block,
           avail.QuadPart / block,
           0,
           0,
           0,
           serial,
           (fs_flags & FILE_READ_ONLY_VOLUME) ? 0x1u : 0u,
           name_max};
    e.Set(erOk);
}

void TSFTPServer::DefaultSyncFile(TSFTPSessionInfo&, TSFTPFileHandle& f, TSFTPError& e) {
    // Writes the file's buffered data through to the device and reports any failure.
    if (!::FlushFileBuffers(HandleOf(f.Handle))) return FailLast(e);
    e.Set(erOk);
}

void TSFTPServer::DefaultCreateLink(TSFTPSessionInfo& s, const std::string& link, const std::string& target,
                                    bool symbolic, TSFTPError& e) {
    // Hard links would have to be named by path text here; they are not offered.
    if (!symbolic) return e.Set(erOpUnsupported, "Hard links are not supported");
    std::string rel;
    const auto* home = Locate(*this, s, link, rel, e);
    if (!home) return;
    OwnedFd folder;
    std::string leaf, stored;
    std::vector<std::string> at;
    // PlanSymlink gives the path components up to the link's folder, its leaf name and the target
    // text to store; the leaf is then appended to name the link.
    if (!PlanSymlink(*home, rel, target, folder, leaf, at, stored, e)) return;
    at.push_back(leaf);
    const std::string made = Join(at);
    if (Failed(home->Symlink(stored, made), e)) return;
    // What the system makes of the new link decides: one that leads out does not stay.
    std::string check;
    // RealPath follows the new link, and -EXDEV means it resolves outside home; the link is then
    // removed and the request refused.
    if (home->RealPath(made, check, true) == -EXDEV) {
        home->Unlink(made);
        return NotAllowed(e);
    }
    e.Set(erOk);
}

}  // namespace quay::ssh
