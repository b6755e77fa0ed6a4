// The SFTP server's default file operations on a POSIX file system. Every path is resolved
// by the kernel beneath the session's home, on descriptors: no "..", link or folder swapped
// for a link between a check and its use can reach outside it. Owners and groups come from
// uid/gid, permissions from the mode bits.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/beneath.h"
#include "ssh/sftp_local.h"
#include "ssh/sftp_paths.h"
#include "ssh/sftp_server.h"

namespace quay::ssh {

namespace local {

std::string SystemMessage(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

TSFTPErrorCode SystemCodeOf(int err) { return err == EDQUOT ? erQuotaExceeded : erFailure; }

long long TransferOnce(std::intptr_t handle, bool writing, bool at_position, std::uint64_t off, char* p,
                       std::size_t size, int& err) {
    const int fd = static_cast<int>(handle);
    for (;;) {
        const ssize_t n = writing ? (at_position ? ::write(fd, p, size) : pwrite(fd, p, size, static_cast<off_t>(off)))
                                  : (at_position ? ::read(fd, p, size) : pread(fd, p, size, static_cast<off_t>(off)));
        if (n >= 0) return n;
        if (errno != EINTR) {
            err = errno;
            return -1;
        }
    }
}

int SeekFile(std::intptr_t handle, bool to_end) {
    return lseek(static_cast<int>(handle), 0, to_end ? SEEK_END : SEEK_SET) < 0 ? errno : 0;
}

}  // namespace local

using namespace local;

namespace {

// uid/gid to names, cached: listings ask for the same few owners over and over.
std::string NameOf(bool group, std::uint32_t id) {
    static std::mutex lock;  // guards cache
    static std::unordered_map<std::uint64_t, std::string> cache;
    const std::uint64_t key = (std::uint64_t{group} << 32) | id;
    {
        std::lock_guard g(lock);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    std::string name = std::to_string(id);
    char buf[4096];
    if (group) {
        struct group gr {
        }, *res = nullptr;
        if (getgrgid_r(id, &gr, buf, sizeof buf, &res) == 0 && res) name = gr.gr_name;
    } else {
        struct passwd pw {
        }, *res = nullptr;
        if (getpwuid_r(id, &pw, buf, sizeof buf, &res) == 0 && res) name = pw.pw_name;
    }
    std::lock_guard g(lock);
    cache.emplace(key, name);
    return name;
}

SFTPTime FromTimestamp(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

void FillAttributes(const struct statx& st, const std::string& name, TSFTPFileAttributes& a) {
    const bool subsecond = a.Has(aSubsecondTimes);
    a.Valid = 0;
    switch (st.stx_mode & S_IFMT) {
        case S_IFDIR: a.FileType = ftDirectory; break;
        case S_IFLNK: a.FileType = ftSymlink; break;
        case S_IFREG: a.FileType = ftFile; break;
        case S_IFSOCK: a.FileType = ftSocket; break;
        case S_IFCHR: a.FileType = ftCharDevice; break;
        case S_IFBLK: a.FileType = ftBlockDevice; break;
        case S_IFIFO: a.FileType = ftFifo; break;
        default: a.FileType = ftUnknown; break;
    }
    a.Size = st.stx_size;
    a.AllocationSize = st.stx_blocks * 512;  // what the file really holds on disk (reserved space too)
    a.Uid = st.stx_uid;
    a.Gid = st.stx_gid;
    a.Owner = NameOf(false, st.stx_uid);
    a.Group = NameOf(true, st.stx_gid);
    a.Permissions = st.stx_mode & 0xFFFF;  // the mode's type bits match the protocol's
    a.AccessTime = FromTimestamp(st.stx_atime);
    a.ModifyTime = FromTimestamp(st.stx_mtime);
    a.ChangeAttrTime = FromTimestamp(st.stx_ctime);
    for (auto attr : {aSize, aAllocationSize, aOwnerGroup, aPermissions, aAccessTime, aModifyTime, aChangeAttrTime,
                      aAcl, aAttrs, aLinkCount})
        a.Include(attr);
    if (st.stx_mask & STATX_BTIME) {
        a.CreateTime = FromTimestamp(st.stx_btime);
        a.Include(aCreateTime);
    }
    if (subsecond) a.Include(aSubsecondTimes);
    a.LinkCount = st.stx_nlink;
    a.AclFlags = kAclControlPresent;
    a.Aces.clear();
    a.Attrs = 0;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a.Attrs |= faHidden;
    if (!(st.stx_mode & S_IWUSR)) a.Attrs |= faReadonly;
    if (a.FileType == ftFile && st.stx_blocks * 512 < st.stx_size) a.Attrs |= faSparse;
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// True when the owner and group a block names are the file's own (a change to them is
// not applied). Version 3 names them by number, later versions by name.
bool SameOwners(const TSFTPFileAttributes& a, const struct stat& st) {
    if (a.Owner.empty() && a.Group.empty()) return a.Uid == st.st_uid && a.Gid == st.st_gid;
    return (a.Owner.empty() || a.Owner == NameOf(false, st.st_uid)) &&
           (a.Group.empty() || a.Group == NameOf(true, st.st_gid));
}

// Applies size, allocation size, permissions and times to an open descriptor. Owners,
// groups and ACLs are deliberately not applied, and set-id and sticky bits are never set
// (only kept or cleared): they would let a client plant a program that runs as the
// server's user. A block asking for what is not applied is refused before anything
// changes, rather than answered with a success that changed nothing.
void ApplyAttributes(int fd, bool is_dir, const TSFTPFileAttributes& a, TSFTPError& e) {
    if (a.Has(aOwnerGroup) || a.Has(aPermissions)) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return Fail(e, errno);
        if (a.Has(aOwnerGroup) && !SameOwners(a, st))
            return e.Set(erPermissionDenied, "Owner and group cannot be changed");
        if (a.Has(aPermissions) && (a.Permissions & 07000 & ~st.st_mode))
            return e.Set(erPermissionDenied, "Set-id and sticky bits cannot be set");
    }
    if (a.Has(aAcl) && !a.Aces.empty()) return e.Set(erOpUnsupported, "Access control lists are not applied");
    if (!is_dir) {
        if (a.Has(aAllocationSize) && a.Has(aSize) && a.AllocationSize < a.Size) return e.Set(erInvalidParameter);
        if (a.Has(aAllocationSize)) {
            struct stat st {};
            if (fstat(fd, &st) != 0) return Fail(e, errno);
            if (a.AllocationSize > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                return e.Set(erInvalidParameter);
            // Reserving space never moves the end of file; a value below it is ignored. A
            // reservation the file system refuses (no space, not supported) is the answer.
            if (a.AllocationSize > static_cast<std::uint64_t>(st.st_size) &&
                fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(a.AllocationSize)) != 0)
                return Fail(e, errno);
        }
        if (a.Has(aSize)) {
            if (a.Size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                return e.Set(erInvalidParameter);
            if (ftruncate(fd, static_cast<off_t>(a.Size)) != 0) return Fail(e, errno);
        }
    }
    // Set-id and sticky bits can only be kept or cleared here (checked above).
    if (a.Has(aPermissions) && fchmod(fd, static_cast<mode_t>(a.Permissions & 07777)) != 0) return Fail(e, errno);
    if (a.Has(aAccessTime) || a.Has(aModifyTime)) {
        const Times ts(a);
        if (futimens(fd, ts.ts) != 0) return Fail(e, errno);
    }
    e.Set(erOk);
}

// Identity of a file for comparisons (device and inode).
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void TSFTPServer::DefaultOpenFile(TSFTPSessionInfo& s, const SFTPOpenRequest& rq, std::unique_ptr<TSFTPFileHandle>& out,
                                  TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, rq.Path, rel, e);
    if (!home) return;
    const bool nofollow = rq.OpenFlags & kOpenNoFollow;
    OpenIntent intent;
    if (!OpenIntentOf(rq, intent, e)) return;
    intent.flags |= O_CLOEXEC | O_NONBLOCK;
    OwnedFd fd(home->Open(rel, intent.flags, static_cast<unsigned>(rq.CreateMode & 0777), !nofollow));
    if (Failed(fd.Get(), e)) return;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) return Fail(e, errno);
    if (S_ISDIR(st.st_mode)) return e.Set(erFailure, "File is a directory");
    // O_NONBLOCK only kept a FIFO from holding the session at open; reads and writes wait.
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    auto handle = std::make_unique<TSFTPFileHandle>();
    // The sharing rule is checked before anything is truncated: a file that another session
    // writes is neither cut nor written to a second time.
    if (!handle->Share.Acquire(fd.Get(), intent.share, &s)) return e.Set(erFailure, kFileInUse);
    if (intent.truncate) {
        // Writers that agreed to share the file still do not see it cut under them.
        const platform::WriterCheck writers;
        if (writers.Written(fd.Get(), &s)) return e.Set(erFailure, kFileInUse);
        if (ftruncate(fd.Get(), 0) != 0) return Fail(e, errno);
    }
    if (rq.OpenFlags & kOpenDeleteOnClose) {
        // SECURITY: the file is removed from the folder it was opened in, held by
        // descriptor, and only while that name still is this file: never by path text
        // resolved again at close, which a rename could point elsewhere meanwhile.
        std::string leaf;
        OwnedFd parent(home->OpenParent(rel, leaf));
        if (Failed(parent.Get(), e)) return;
        handle->ParentFd = parent.Release();
        handle->Leaf = leaf;
        handle->DeleteOnClose = true;
    }
    handle->FileName = rel.empty() ? s.HomePath : s.HomePath + "/" + rel;
    handle->Handle = fd.Release();
    handle->Append = rq.OpenFlags & (kOpenAppendData | kOpenAppendAtomic);
    handle->TextMode = rq.OpenFlags & kOpenTextMode;
    out = std::move(handle);
    e.Set(erOk);
}

void TSFTPServer::DefaultCloseFile(TSFTPSessionInfo&, TSFTPFileHandle* f, TSFTPSearchRec* d, TSFTPError& e) {
    e.Set(erOk);
    if (f && f->Handle >= 0) {
        const int fd = static_cast<int>(f->Handle);
        if (f->DeleteOnClose && f->ParentFd >= 0) {
            struct stat open_file {
            }, named{};
            if (fstat(fd, &open_file) == 0 && fstatat(f->ParentFd, f->Leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameFile(open_file, named))
                unlinkat(f->ParentFd, f->Leaf.c_str(), 0);
        }
        if (f->ParentFd >= 0) close(f->ParentFd);
        f->ParentFd = -1;
        f->Share.Release();
        // A failed close can mean lost data (a deferred write error): report it.
        if (close(fd) != 0) Fail(e, errno);
        f->Handle = -1;
    }
    if (d && d->Search) {
        closedir(static_cast<DIR*>(d->Search));
        d->Search = nullptr;
    }
}

void TSFTPServer::DefaultOpenDirectory(TSFTPSessionInfo& s, const std::string& path,
                                       std::unique_ptr<TSFTPSearchRec>& out, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    OwnedFd fd(home->Open(rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Failed(fd.Get(), e)) return;
    DIR* dir = fdopendir(fd.Get());
    if (!dir) return Fail(e, errno);
    fd.Release();
    out = std::make_unique<TSFTPSearchRec>();
    out->Search = dir;
    out->Path = rel.empty() ? s.HomePath : s.HomePath + "/" + rel;
    e.Set(erOk);
}

void TSFTPServer::DefaultReadDirectory(TSFTPSessionInfo& s, TSFTPSearchRec& d, TSFTPFileInfo& out, TSFTPError& e) {
    DIR* dir = static_cast<DIR*>(d.Search);
    if (!dir) return e.Set(erEof);
    d.First = false;
    errno = 0;
    const dirent* ent = readdir(dir);
    if (!ent) return errno ? Fail(e, errno) : e.Set(erEof);
    out.FileName = ent->d_name;
    struct statx st {};
    // The home's ".." is the home itself to the client: its own owner, mode and times, not
    // those of the folder above it.
    const char* looked = out.FileName == ".." && d.Path == s.HomePath ? "." : ent->d_name;
    if (statx(dirfd(dir), looked, AT_SYMLINK_NOFOLLOW, kStatxMask, &st) == 0) {
        FillAttributes(st, out.FileName, out.Attributes);
    } else {
        out.Attributes = {};  // vanished meanwhile: listed by name only
    }
    e.Set(erOk);
}

void TSFTPServer::DefaultRetrieveAttributes(TSFTPSessionInfo& s, const std::string& path, bool follow,
                                            TSFTPFileAttributes& a, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    OwnedFd fd(home->Open(rel, O_PATH | O_CLOEXEC, 0, follow));
    if (fd.Get() == -ENOENT || fd.Get() == -ENOTDIR) return e.Set(erNoSuchFile);
    if (Failed(fd.Get(), e)) return;
    struct statx st {};
    if (statx(fd.Get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0) return Fail(e, errno);
    FillAttributes(st, BaseName(rel), a);
    e.Set(erOk);
}

void TSFTPServer::DefaultRetrieveAttributesByHandle(TSFTPSessionInfo&, TSFTPFileHandle& f, TSFTPFileAttributes& a,
                                                    TSFTPError& e) {
    struct statx st {};
    if (statx(static_cast<int>(f.Handle), "", AT_EMPTY_PATH, kStatxMask, &st) != 0) return Fail(e, errno);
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
    const int flags = O_CLOEXEC | O_NONBLOCK |
                      (S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY
                       : sizes             ? O_WRONLY
                                           : O_RDONLY);
    OwnedFd fd(home->Open(rel, flags));
    if (Failed(fd.Get(), e)) return;
    // The kind is taken from what was opened, not from the check before it.
    if (fstat(fd.Get(), &st) != 0) return Fail(e, errno);
    // A new size cuts or replaces data: not of a file another session is writing.
    std::optional<platform::WriterCheck> writers;
    if (a.Has(aSize)) {
        writers.emplace();
        if (writers->Written(fd.Get(), &s)) return e.Set(erFailure, kFileInUse);
    }
    ApplyAttributes(fd.Get(), S_ISDIR(st.st_mode), a, e);
}

void TSFTPServer::DefaultSetAttributesByHandle(TSFTPSessionInfo&, TSFTPFileHandle& f, const TSFTPFileAttributes& a,
                                               TSFTPError& e) {
    ApplyAttributes(static_cast<int>(f.Handle), false, a, e);
}

void TSFTPServer::DefaultFileSystemInfo(TSFTPSessionInfo& s, const std::string& path, TSFTPFileHandle* f,
                                        SFTPFileSystemInfo& out, TSFTPError& e) {
    struct statvfs st {};
    if (f) {
        if (fstatvfs(static_cast<int>(f->Handle), &st) != 0) return Fail(e, errno);
    } else {
        std::string rel;
        const auto* home = Locate(*this, s, path, rel, e);
        if (!home) return;
        OwnedFd fd(home->Open(rel, O_PATH | O_CLOEXEC));
        if (Failed(fd.Get(), e)) return;
        if (fstatvfs(fd.Get(), &st) != 0) return Fail(e, errno);
    }
    out = {st.f_bsize,  st.f_frsize,
           st.f_blocks, st.f_bfree,
           st.f_bavail, st.f_files,
           st.f_ffree,  st.f_favail,
           st.f_fsid,   (st.f_flag & ST_RDONLY ? 0x1u : 0u) | (st.f_flag & ST_NOSUID ? 0x2u : 0u),
           st.f_namemax};
    e.Set(erOk);
}

void TSFTPServer::DefaultSyncFile(TSFTPSessionInfo&, TSFTPFileHandle& f, TSFTPError& e) {
    if (fsync(static_cast<int>(f.Handle)) != 0) return Fail(e, errno);
    e.Set(erOk);
}

void TSFTPServer::DefaultCreateLink(TSFTPSessionInfo& s, const std::string& link, const std::string& target,
                                    bool symbolic, TSFTPError& e) {
    if (!symbolic) {
        // A hard link: both names inside the home; the existing one is taken as it is, a
        // link included (linkat without AT_SYMLINK_FOLLOW does not follow it).
        std::string existing, made;
        const auto* home = Locate(*this, s, target, existing, e);
        if (!home || !Relative(*this, s, link, made, e)) return;
        if (existing.empty() || made.empty()) return e.Set(erPermissionDenied);
        std::string from_leaf, to_leaf;
        OwnedFd from(home->OpenParent(existing, from_leaf));
        if (Failed(from.Get(), e)) return;
        OwnedFd to(home->OpenParent(made, to_leaf));
        if (Failed(to.Get(), e)) return;
        if (linkat(from.Get(), from_leaf.c_str(), to.Get(), to_leaf.c_str(), 0) != 0) return Fail(e, errno);
        return e.Set(erOk);
    }
    std::string rel;
    const auto* home = Locate(*this, s, link, rel, e);
    if (!home) return;
    OwnedFd folder;
    std::string leaf, stored;
    std::vector<std::string> at;
    if (!PlanSymlink(*home, rel, target, folder, leaf, at, stored, e)) return;
    if (symlinkat(stored.c_str(), folder.Get(), leaf.c_str()) != 0) return Fail(e, errno);
    // A folder on the way may have been swapped meanwhile: what the kernel makes of the new
    // link decides, and a link that leads out does not stay.
    std::vector<std::string> now;
    std::string check;
    if (!FolderUnderHome(*home, folder.Get(), now)) {
        unlinkat(folder.Get(), leaf.c_str(), 0);
        return NotAllowed(e);
    }
    now.push_back(leaf);
    if (home->RealPath(Join(now), check, true) == -EXDEV) {
        unlinkat(folder.Get(), leaf.c_str(), 0);
        return NotAllowed(e);
    }
    e.Set(erOk);
}

}  // namespace quay::ssh
