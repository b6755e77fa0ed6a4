// The SFTP server's default file operations on a POSIX file system: paths mapped under the
// session's home, owners and groups from uid/gid, permissions from the mode bits.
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
#include <unordered_map>

#include "ssh/sftp_paths.h"
#include "ssh/sftp_server.h"

namespace quay::ssh {

namespace {

constexpr std::uint32_t kAceReadData = 0x1, kAceWriteData = 0x2, kAceAppendData = 0x4;
constexpr std::uint32_t kOpenAppendData = 0x8, kOpenAppendAtomic = 0x10, kOpenTextMode = 0x20,
                        kOpenNoFollow = 0x400, kOpenDeleteOnClose = 0x800;
constexpr std::uint32_t kAclControlPresent = 0x2;

std::string SystemMessage(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// The status code of a system error, as the drafts pair them; the handler narrows codes a
// session's version lacks.
TSFTPErrorCode CodeOf(int err) {
    switch (err) {
        case ENOENT: return erNoSuchFile;
        case EACCES:
        case EPERM: return erPermissionDenied;
        case EEXIST: return erFileAlreadyExists;
        case ENOTDIR: return erNotADirectory;
        case ENOTEMPTY: return erDirNotEmpty;
        case EISDIR: return erFileIsADirectory;
        case ELOOP: return erLinkLoop;
        case ENAMETOOLONG: return erInvalidFilename;
        case EROFS: return erWriteProtect;
        case ENOSPC: return erNoSpaceOnFilesystem;
        case EDQUOT: return erQuotaExceeded;
        default: return erFailure;
    }
}

void Fail(TSFTPError& e, int err = errno) { e.Set(CodeOf(err), SystemMessage(err)); }

void NotAllowed(TSFTPError& e) { e.Set(erPermissionDenied, "Path is not allowed"); }

std::string Parent(const std::string& p) {
    const auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool Under(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// SECURITY: a path that stays inside the home as text can still leave it through a
// symbolic link. The deepest existing part of the path (the whole path when links are
// followed, else its folder) must resolve to a place under the home's real path; a link
// that cannot be resolved is refused, since opening through it could create outside.
bool InsideHome(const TSFTPSessionInfo& s, const std::string& full, bool follow) {
    const std::string real_home = RealPath(s.HomePath);
    if (real_home.empty()) return false;
    if (full == s.HomePath) return true;
    std::string p = follow ? full : Parent(full);
    while (true) {
        struct stat st {};
        if (lstat(p.c_str(), &st) == 0) {
            const std::string real = RealPath(p);
            return !real.empty() && Under(real, real_home);
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        if (p == s.HomePath || p.size() <= s.HomePath.size()) return false;
        p = Parent(p);
    }
}

bool IsFolderInsideHome(const TSFTPSessionInfo& s, const std::string& full) {
    struct stat st {};
    return InsideHome(s, full, true) && stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Client path to local path, confined to the home. Sets the error record when refused.
bool Resolve(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path, bool follow,
             std::string& full, TSFTPError& e) {
    srv.GetFullPath(s, path, full, e);
    if (!e.Ok()) return false;
    if (!InsideHome(s, full, follow)) {
        NotAllowed(e);
        return false;
    }
    return true;
}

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
        struct group gr {}, *res = nullptr;
        if (getgrgid_r(id, &gr, buf, sizeof buf, &res) == 0 && res) name = gr.gr_name;
    } else {
        struct passwd pw {}, *res = nullptr;
        if (getpwuid_r(id, &pw, buf, sizeof buf, &res) == 0 && res) name = pw.pw_name;
    }
    std::lock_guard g(lock);
    cache.emplace(key, name);
    return name;
}

TSFTPTime FromTimestamp(const struct statx_timestamp& t) {
    return {t.tv_sec, t.tv_nsec};
}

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
    a.Size = a.AllocationSize = st.stx_size;
    a.Uid = st.stx_uid;
    a.Gid = st.stx_gid;
    a.Owner = NameOf(false, st.stx_uid);
    a.Group = NameOf(true, st.stx_gid);
    a.Permissions = st.stx_mode & 0xFFFF;  // the mode's type bits match the protocol's
    a.AccessTime = FromTimestamp(st.stx_atime);
    a.ModifyTime = FromTimestamp(st.stx_mtime);
    a.ChangeAttrTime = FromTimestamp(st.stx_ctime);
    for (auto attr : {aSize, aAllocationSize, aOwnerGroup, aPermissions, aAccessTime,
                      aModifyTime, aChangeAttrTime, aAcl, aAttrs, aLinkCount})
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

std::string BaseName(const std::string& p) {
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The access and modification times of a block as utimensat wants them; a time the block
// lacks stays as it is.
struct Times {
    explicit Times(const TSFTPFileAttributes& a)
        : ts{Of(a, aAccessTime, a.AccessTime), Of(a, aModifyTime, a.ModifyTime)} {}
    static timespec Of(const TSFTPFileAttributes& a, TSFTPAttribute which, const TSFTPTime& t) {
        return a.Has(which) ? timespec{t.Seconds, static_cast<long>(t.Nanoseconds % 1000000000u)}
                            : timespec{0, UTIME_OMIT};
    }
    timespec ts[2];
};

// Applies size, allocation size, permissions and times to an open descriptor. Owners,
// groups, ACLs and attribute bits are deliberately not applied, and of the mode only the
// nine permission bits: set-id and sticky bits would let a client plant a program that
// runs as the server's user.
void ApplyAttributes(int fd, bool is_dir, const TSFTPFileAttributes& a, TSFTPError& e) {
    if (!is_dir) {
        if (a.Has(aAllocationSize) && a.Has(aSize) && a.AllocationSize < a.Size)
            return e.Set(erInvalidParameter);
        if (a.Has(aAllocationSize)) {
            struct stat st {};
            // Reserving space never moves the end of file; a value below it is ignored.
            if (fstat(fd, &st) == 0 && a.AllocationSize > static_cast<std::uint64_t>(st.st_size) &&
                a.AllocationSize <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(a.AllocationSize));
        }
        if (a.Has(aSize)) {
            if (a.Size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                return e.Set(erInvalidParameter);
            if (ftruncate(fd, static_cast<off_t>(a.Size)) != 0) return Fail(e);
        }
    }
    if (a.Has(aPermissions) && fchmod(fd, static_cast<mode_t>(a.Permissions & 0777)) != 0) return Fail(e);
    if (a.Has(aAccessTime) || a.Has(aModifyTime)) {
        const Times ts(a);
        if (futimens(fd, ts.ts) != 0) return Fail(e);
    }
    e.Set(erOk);
}

// Relative link text from the folder `from` to `to`, both as elements under the home.
std::string RelativeLink(const std::vector<std::string>& from, const std::vector<std::string>& to) {
    std::size_t k = 0;
    while (k < from.size() && k < to.size() && from[k] == to[k]) ++k;
    std::string out;
    for (std::size_t i = k; i < from.size(); ++i) out += out.empty() ? ".." : "/..";
    for (std::size_t i = k; i < to.size(); ++i) out += (out.empty() ? "" : "/") + to[i];
    return out.empty() ? "." : out;
}

}  // namespace

void TSFTPServer::DefaultGetFullPath(TSFTPSessionInfo& s, const std::string& path,
                                     std::string& full, TSFTPError& e) {
    std::vector<std::string> elements;
    if (!ConfinePath(path, elements)) return NotAllowed(e);
    full = LocalPath(s.HomePath, elements);
    e.Set(erOk);
}

void TSFTPServer::DefaultOpenFile(TSFTPSessionInfo& s, const TSFTPOpenRequest& rq,
                                  std::unique_ptr<TSFTPFileHandle>& out, TSFTPError& e) {
    std::string full;
    const bool nofollow = rq.OpenFlags & kOpenNoFollow;
    if (!Resolve(*this, s, rq.Path, !nofollow, full, e)) return;
    const bool rd = rq.Access & kAceReadData;
    const bool wr = rq.Access & (kAceWriteData | kAceAppendData);
    int flags = O_CLOEXEC | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    switch (rq.Mode) {
        case omCreateNew: flags |= O_CREAT | O_EXCL; break;
        case omCreateOrTruncate: flags |= O_CREAT | O_TRUNC; break;
        case omOpenExisting: break;
        case omOpenOrCreate: flags |= O_CREAT; break;
        case omTruncateExisting: flags |= O_TRUNC; break;
        default: return e.Set(erFailure, "Invalid open mode");
    }
    if (nofollow) flags |= O_NOFOLLOW;
    const int fd = open(full.c_str(), flags, static_cast<mode_t>(rq.CreateMode & 0777));
    if (fd < 0) return Fail(e);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return e.Set(erFailure, "File is a directory");
    }
    out = std::make_unique<TSFTPFileHandle>();
    out->Handle = fd;
    out->FileName = full;
    out->Append = rq.OpenFlags & (kOpenAppendData | kOpenAppendAtomic);
    out->TextMode = rq.OpenFlags & kOpenTextMode;
    out->DeleteOnClose = rq.OpenFlags & kOpenDeleteOnClose;
    e.Set(erOk);
}

void TSFTPServer::DefaultCloseFile(TSFTPSessionInfo&, TSFTPFileHandle* f, TSFTPSearchRec* d,
                                   TSFTPError& e) {
    e.Set(erOk);
    if (f && f->Handle >= 0) {
        if (f->DeleteOnClose) unlink(f->FileName.c_str());
        // A failed close can mean lost data (a deferred write error): report it.
        if (close(static_cast<int>(f->Handle)) != 0) Fail(e);
        f->Handle = -1;
    }
    if (d && d->Search) {
        closedir(static_cast<DIR*>(d->Search));
        d->Search = nullptr;
    }
}

void TSFTPServer::DefaultReadFile(TSFTPSessionInfo&, TSFTPFileHandle& f, std::uint64_t off,
                                  std::uint32_t len, std::string& data, TSFTPError& e) {
    const int fd = static_cast<int>(f.Handle);
    const bool sequential = f.TextMode && f.Positioned;
    if (f.TextMode && !f.Positioned && lseek(fd, 0, SEEK_SET) < 0) return Fail(e);
    f.Positioned = true;
    if (!f.TextMode && off > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return e.Set(erEof);
    data.resize(len);
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = (f.TextMode || sequential)
                              ? read(fd, data.data() + got, len - got)
                              : pread(fd, data.data() + got, len - got, static_cast<off_t>(off + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(e);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    e.Set(got == 0 ? erEof : erOk);
}

void TSFTPServer::DefaultWriteFile(TSFTPSessionInfo&, TSFTPFileHandle& f, std::uint64_t off,
                                   std::string_view data, TSFTPError& e) {
    const int fd = static_cast<int>(f.Handle);
    bool at_position = false;
    if (!(f.TextMode && f.Positioned)) {
        if (f.Append) {
            if (lseek(fd, 0, SEEK_END) < 0) return Fail(e);
            at_position = true;
        } else if (f.TextMode) {
            if (lseek(fd, 0, SEEK_SET) < 0) return Fail(e);
            at_position = true;
        }
    } else {
        at_position = true;
    }
    f.Positioned = true;
    if (!at_position && off + data.size() > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return e.Set(erInvalidParameter);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = at_position
                              ? write(fd, data.data() + done, data.size() - done)
                              : pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(off + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(e);
        }
        if (n == 0) return e.Set(erEof);
        done += static_cast<std::size_t>(n);
    }
    e.Set(erOk);
}

// Removes a file (unlink) or an empty folder (rmdir) named by a client path.
static void RemovePath(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path,
                int (*remove)(const char*), TSFTPError& e) {
    std::string full;
    if (!Resolve(srv, s, path, false, full, e)) return;
    if (full == s.HomePath) return e.Set(erPermissionDenied);  // SECURITY: never the home itself
    if (remove(full.c_str()) != 0) return Fail(e);
    e.Set(erOk);
}

void TSFTPServer::DefaultRemoveFile(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e) {
    RemovePath(*this, s, path, unlink, e);
}

void TSFTPServer::DefaultRenameFile(TSFTPSessionInfo& s, const std::string& from,
                                    const std::string& to, std::uint32_t flags, TSFTPError& e) {
    std::string src, dst;
    if (!Resolve(*this, s, from, false, src, e) || !Resolve(*this, s, to, false, dst, e)) return;
    if (src == s.HomePath || dst == s.HomePath) return e.Set(erPermissionDenied);
    struct stat a {}, b {};
    const bool overwrite = (flags & 1) && lstat(src.c_str(), &a) == 0 && S_ISREG(a.st_mode) &&
                           lstat(dst.c_str(), &b) == 0 && S_ISREG(b.st_mode);
    if (overwrite || (flags & kRenamePosix)) {
        if (rename(src.c_str(), dst.c_str()) != 0) return Fail(e);
        return e.Set(erOk);
    }
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return Fail(e);
        // File systems without no-replace renames: check, then move.
        if (lstat(dst.c_str(), &b) == 0) return Fail(e, EEXIST);
        if (rename(src.c_str(), dst.c_str()) != 0) return Fail(e);
    }
    e.Set(erOk);
}

void TSFTPServer::DefaultMakeDirectory(TSFTPSessionInfo& s, const std::string& path,
                                       const TSFTPFileAttributes& a, TSFTPError& e) {
    std::string full;
    if (!Resolve(*this, s, path, false, full, e)) return;
    const mode_t mode = a.Has(aPermissions) ? static_cast<mode_t>(a.Permissions & 0777) : 0777;
    if (mkdir(full.c_str(), mode) != 0) return Fail(e);
    e.Set(erOk);
}

void TSFTPServer::DefaultRemoveDirectory(TSFTPSessionInfo& s, const std::string& path,
                                         TSFTPError& e) {
    RemovePath(*this, s, path, rmdir, e);
}

void TSFTPServer::DefaultOpenDirectory(TSFTPSessionInfo& s, const std::string& path,
                                       std::unique_ptr<TSFTPSearchRec>& out, TSFTPError& e) {
    std::string full;
    if (!Resolve(*this, s, path, true, full, e)) return;
    DIR* dir = opendir(full.c_str());
    if (!dir) return Fail(e);
    out = std::make_unique<TSFTPSearchRec>();
    out->Search = dir;
    out->Path = full;
    e.Set(erOk);
}

void TSFTPServer::DefaultReadDirectory(TSFTPSessionInfo&, TSFTPSearchRec& d, TSFTPFileInfo& out,
                                       TSFTPError& e) {
    DIR* dir = static_cast<DIR*>(d.Search);
    if (!dir) return e.Set(erEof);
    d.First = false;
    errno = 0;
    const dirent* ent = readdir(dir);
    if (!ent) return errno ? Fail(e) : e.Set(erEof);
    out.FileName = ent->d_name;
    struct statx st {};
    if (statx(dirfd(dir), ent->d_name, AT_SYMLINK_NOFOLLOW, kStatxMask, &st) == 0) {
        FillAttributes(st, out.FileName, out.Attributes);
    } else {
        out.Attributes = {};  // vanished meanwhile: listed by name only
    }
    e.Set(erOk);
}

void TSFTPServer::DefaultRetrieveAttributes(TSFTPSessionInfo& s, const std::string& path,
                                            bool follow, TSFTPFileAttributes& a, TSFTPError& e) {
    std::string full;
    if (!Resolve(*this, s, path, follow, full, e)) {
        // A dangling link whose target would be inside the home has nothing to follow: that is
        // "no such file". One pointing out stays refused, telling nothing about the outside.
        struct stat st {};
        char target[PATH_MAX];
        ssize_t n = -1;
        if (follow && e.Code == erPermissionDenied && !full.empty() && InsideHome(s, full, false) &&
            lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(full.c_str(), &st) != 0 && errno == ENOENT &&
            (n = readlink(full.c_str(), target, sizeof target)) > 0) {
            const std::string t(target, static_cast<std::size_t>(n));
            if (InsideHome(s, t[0] == '/' ? t : Parent(full) + "/" + t, false)) e.Set(erNoSuchFile);
        }
        return;
    }
    struct statx st {};
    if (statx(AT_FDCWD, full.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return e.Set(erNoSuchFile);
        return Fail(e);
    }
    FillAttributes(st, BaseName(full), a);
    e.Set(erOk);
}

void TSFTPServer::DefaultRetrieveAttributesByHandle(TSFTPSessionInfo&, TSFTPFileHandle& f,
                                                    TSFTPFileAttributes& a, TSFTPError& e) {
    struct statx st {};
    if (statx(static_cast<int>(f.Handle), "", AT_EMPTY_PATH, kStatxMask, &st) != 0) return Fail(e);
    FillAttributes(st, BaseName(f.FileName), a);
    e.Set(erOk);
}

void TSFTPServer::DefaultSetAttributes(TSFTPSessionInfo& s, const std::string& path,
                                       const TSFTPFileAttributes& a, TSFTPError& e) {
    std::string full;
    if (!Resolve(*this, s, path, true, full, e)) return;
    struct stat st {};
    if (stat(full.c_str(), &st) != 0) return Fail(e);
    const bool is_dir = S_ISDIR(st.st_mode);
    const bool sizes = a.Has(aSize) || a.Has(aAllocationSize);
    const int fd = open(full.c_str(), O_CLOEXEC | (is_dir ? O_RDONLY | O_DIRECTORY : sizes ? O_WRONLY : O_RDONLY));
    if (fd < 0) return Fail(e);
    ApplyAttributes(fd, is_dir, a, e);
    close(fd);
}

void TSFTPServer::DefaultSetAttributesByHandle(TSFTPSessionInfo&, TSFTPFileHandle& f,
                                               const TSFTPFileAttributes& a, TSFTPError& e) {
    ApplyAttributes(static_cast<int>(f.Handle), false, a, e);
}

void TSFTPServer::DefaultFileSystemInfo(TSFTPSessionInfo& s, const std::string& path, TSFTPFileHandle* f,
                                        TSFTPFileSystemInfo& out, TSFTPError& e) {
    struct statvfs st {};
    if (f) {
        if (fstatvfs(static_cast<int>(f->Handle), &st) != 0) return Fail(e);
    } else {
        std::string full;
        if (!Resolve(*this, s, path, true, full, e)) return;
        if (statvfs(full.c_str(), &st) != 0) return Fail(e);
    }
    out = {st.f_bsize, st.f_frsize, st.f_blocks, st.f_bfree, st.f_bavail, st.f_files, st.f_ffree, st.f_favail,
           st.f_fsid, (st.f_flag & ST_RDONLY ? 0x1u : 0u) | (st.f_flag & ST_NOSUID ? 0x2u : 0u), st.f_namemax};
    e.Set(erOk);
}

void TSFTPServer::DefaultSyncFile(TSFTPSessionInfo&, TSFTPFileHandle& f, TSFTPError& e) {
    if (fsync(static_cast<int>(f.Handle)) != 0) return Fail(e);
    e.Set(erOk);
}

void TSFTPServer::DefaultSetLinkAttributes(TSFTPSessionInfo& s, const std::string& path,
                                           const TSFTPFileAttributes& a, TSFTPError& e) {
    std::string full;
    if (!Resolve(*this, s, path, false, full, e)) return;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) return Fail(e);
    if (!S_ISLNK(st.st_mode)) return DefaultSetAttributes(s, path, a, e);
    // Of a link itself only the times can change here.
    if (a.Has(aSize) || a.Has(aAllocationSize) || a.Has(aPermissions)) return e.Set(erOpUnsupported);
    if (a.Has(aAccessTime) || a.Has(aModifyTime)) {
        const Times ts(a);
        if (utimensat(AT_FDCWD, full.c_str(), ts.ts, AT_SYMLINK_NOFOLLOW) != 0) return Fail(e);
    }
    e.Set(erOk);
}

void TSFTPServer::DefaultReadSymbolicLink(TSFTPSessionInfo& s, const std::string& path,
                                          std::string& target, TSFTPError& e) {
    std::string full;
    if (!Resolve(*this, s, path, false, full, e)) return;
    char buf[PATH_MAX];
    const ssize_t n = readlink(full.c_str(), buf, sizeof buf);
    if (n < 0) return errno == ENOENT || errno == ENOTDIR ? e.Set(erNoSuchFile) : Fail(e);
    target.assign(buf, static_cast<std::size_t>(n));
    // A link stored with the local absolute path is shown as the client sees that place.
    if (Under(target, s.HomePath) && s.HomePath != "/")
        target = target.size() == s.HomePath.size() ? "/" : target.substr(s.HomePath.size());
    e.Set(erOk);
}

void TSFTPServer::DefaultCreateLink(TSFTPSessionInfo& s, const std::string& link,
                                    const std::string& target, bool symbolic, TSFTPError& e) {
    if (!symbolic) {
        // A hard link: both names inside the home; the existing one is taken as it is, a
        // link included (link(2) does not follow it).
        std::string existing, made;
        if (!Resolve(*this, s, target, false, existing, e) || !Resolve(*this, s, link, false, made, e)) return;
        if (existing == s.HomePath || made == s.HomePath) return e.Set(erPermissionDenied);
        if (::link(existing.c_str(), made.c_str()) != 0) return Fail(e);
        return e.Set(erOk);
    }
    std::vector<std::string> link_el, target_el;
    if (!ConfinePath(link, link_el) || link_el.empty()) return NotAllowed(e);
    std::string full;
    if (!Resolve(*this, s, link, false, full, e)) return;
    // SECURITY: the target, taken relative to the link's folder, must name a place under
    // the home; it is stored relative so the link stays inside when the share moves.
    std::vector<std::string> folder(link_el.begin(), link_el.end() - 1);
    const bool absolute = !target.empty() && (target[0] == '/' || target[0] == '\\');
    const std::string joined = absolute || folder.empty() ? target : VirtualPath(folder) + "/" + target;
    if (target.empty() || !ConfinePath(joined, target_el)) return NotAllowed(e);
    // ... and must not lead out through a link already there.
    if (!InsideHome(s, LocalPath(s.HomePath, target_el), true)) return NotAllowed(e);
    const std::string stored = RelativeLink(folder, target_el);
    if (symlink(stored.c_str(), full.c_str()) != 0) return Fail(e);
    e.Set(erOk);
}

void TSFTPServer::DefaultGetAbsolutePath(TSFTPSessionInfo& s, const std::string& path,
                                         const std::vector<std::string>& compose,
                                         TSFTPRealPathControl control, std::string& out,
                                         TSFTPFileType& type, TSFTPError& e) {
    const std::string composed = ComposePath(path, compose);
    std::string full;
    GetFullPath(s, composed, full, e);
    if (!e.Ok()) return;
    if (full == s.HomePath)
        out = "/";
    else if (Under(full, s.HomePath))
        out = s.HomePath == "/" ? full : full.substr(s.HomePath.size());
    else
        return NotAllowed(e);
    type = ftUnknown;
    struct stat st {};
    if (InsideHome(s, full, true) && stat(full.c_str(), &st) == 0)
        type = S_ISDIR(st.st_mode) ? ftDirectory : ftFile;
    // A name about to be made (its folder exists, it does not yet) has a canonical form too:
    // clients ask for it before uploading a folder.
    if (type == ftUnknown && control == rpStatAlways && (full == s.HomePath || !IsFolderInsideHome(s, Parent(full))))
        return e.Set(erNoSuchFile);
    e.Set(erOk);
}

}  // namespace quay::ssh
