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
#include <unordered_map>
#include <utility>

#include "platform/beneath.h"
#include "ssh/sftp_paths.h"
#include "ssh/sftp_server.h"

namespace quay::ssh {

namespace {

constexpr std::uint32_t kAceReadData = 0x1, kAceWriteData = 0x2, kAceAppendData = 0x4;
constexpr std::uint32_t kOpenAppendData = 0x8, kOpenAppendAtomic = 0x10, kOpenTextMode = 0x20,
                        kOpenNoFollow = 0x400, kOpenDeleteOnClose = 0x800;
constexpr std::uint32_t kBlockRead = 0x40, kBlockWrite = 0x80;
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

void NotAllowed(TSFTPError& e) { e.Set(erPermissionDenied, "Path is not allowed"); }

void Fail(TSFTPError& e, int err = errno) {
    // SECURITY: a resolution that would leave the home is refused like a path that names
    // a place outside it.
    if (err == EXDEV) return NotAllowed(e);
    e.Set(CodeOf(err), SystemMessage(err));
}

// A result of the beneath-the-root calls: descriptor or 0, else -errno.
bool Failed(int rc, TSFTPError& e) {
    if (rc >= 0) return false;
    Fail(e, -rc);
    return true;
}

class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (fd_ >= 0) close(fd_);
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The session's home, held open for the life of the session.
const platform::BeneathRoot* Home(TSFTPSessionInfo& s, TSFTPError& e) {
    if (!s.Root) {
        std::string folder = s.HomePath;
        if (folder.empty() || folder[0] != '/') {
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof cwd)) {
                Fail(e);
                return nullptr;
            }
            folder = folder == "." || folder.empty() ? std::string(cwd) : std::string(cwd) + "/" + folder;
        }
        try {
            s.Root = std::make_shared<const platform::BeneathRoot>(folder);
        } catch (const std::exception& ex) {
            e.Set(erFailure, ex.what());
            return nullptr;
        }
    }
    return s.Root.get();
}

// A client path as a path relative to the home ("" for the home itself); the mapping may
// be the application's. Sets the error record when refused.
bool Relative(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path, std::string& rel,
              TSFTPError& e) {
    std::string full;
    srv.GetFullPath(s, path, full, e);
    if (!e.Ok()) return false;
    if (full == s.HomePath) {
        rel.clear();
        return true;
    }
    const std::string prefix = s.HomePath == "/" ? "/" : s.HomePath + "/";
    if (full.compare(0, prefix.size(), prefix) != 0) {
        NotAllowed(e);
        return false;
    }
    rel = full.substr(prefix.size());
    return true;
}

// Home and relative path together, for the operations below.
const platform::BeneathRoot* Locate(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path,
                                    std::string& rel, TSFTPError& e) {
    if (!Relative(srv, s, path, rel, e)) return nullptr;
    return Home(s, e);
}

std::vector<std::string> Elements(std::string_view rel) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= rel.size()) {
        const std::size_t slash = rel.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? rel.size() : slash;
        if (end > start) out.emplace_back(rel.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string Join(const std::vector<std::string>& elements) {
    std::string out;
    for (const auto& el : elements) out += (out.empty() ? "" : "/") + el;
    return out;
}

// Where the folder open on `fd` lies under the home, as elements; false when it is not
// under the home at all.
bool FolderUnderHome(const platform::BeneathRoot& home, int fd, std::vector<std::string>& out) {
    const std::string root = platform::DescriptorPath(home.Fd());
    const std::string here = platform::DescriptorPath(fd);
    if (root.empty() || here.empty()) return false;
    if (here == root) {
        out.clear();
        return true;
    }
    const std::string prefix = root == "/" ? "/" : root + "/";
    if (here.compare(0, prefix.size(), prefix) != 0) return false;
    out = Elements(here.substr(prefix.size()));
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

// True when link text, read from a link in the folder `folder` (elements under the home),
// stays under the home as text: relative, and never climbing above the home.
bool LinkTextStaysInside(const std::vector<std::string>& folder, std::string_view text) {
    if (text.empty() || text[0] == '/') return false;
    std::size_t depth = folder.size();
    for (const auto& el : Elements(text)) {
        if (el == ".") continue;
        if (el == "..") {
            if (depth == 0) return false;
            --depth;
        } else {
            ++depth;
        }
    }
    return true;
}

// The real place of `elements` under the home: its deepest existing part resolved through
// every link, the rest appended. False (refused) when the existing part leads out.
bool ResolveUnderHome(const platform::BeneathRoot& home, const std::vector<std::string>& elements,
                      std::vector<std::string>& out, TSFTPError& e) {
    for (std::size_t k = elements.size() + 1; k-- > 0;) {
        std::string real;
        const std::vector<std::string> head(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(k));
        const int rc = home.RealPath(Join(head), real, true);
        if (rc == -ENOENT || rc == -ENOTDIR) continue;
        if (Failed(rc, e)) return false;
        out = Elements(real);
        out.insert(out.end(), elements.begin() + static_cast<std::ptrdiff_t>(k), elements.end());
        return true;
    }
    e.Set(erNoSuchFile);
    return false;
}

// Identity of a file for comparisons (device and inode).
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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
    std::string rel;
    const auto* home = Locate(*this, s, rq.Path, rel, e);
    if (!home) return;
    const bool nofollow = rq.OpenFlags & kOpenNoFollow;
    const bool rd = rq.Access & kAceReadData;
    const bool wr = rq.Access & (kAceWriteData | kAceAppendData);
    int flags = O_CLOEXEC | O_NONBLOCK | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    bool truncate = false;
    switch (rq.Mode) {
        case omCreateNew: flags |= O_CREAT | O_EXCL; break;
        case omCreateOrTruncate: flags |= O_CREAT; truncate = true; break;
        case omOpenExisting: break;
        case omOpenOrCreate: flags |= O_CREAT; break;
        case omTruncateExisting: truncate = true; break;
        default: return e.Set(erFailure, "Invalid open mode");
    }
    TFd fd(home->Open(rel, flags, static_cast<unsigned>(rq.CreateMode & 0777), !nofollow));
    if (Failed(fd.Get(), e)) return;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) return Fail(e);
    if (S_ISDIR(st.st_mode)) return e.Set(erFailure, "File is a directory");
    // O_NONBLOCK only kept a FIFO from holding the session at open; reads and writes wait.
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    auto handle = std::make_unique<TSFTPFileHandle>();
    // The sharing rule is checked before anything is truncated: a file that another session
    // writes is neither cut nor written to a second time.
    platform::ShareMode share;
    share.read = rd;
    share.write = wr;
    share.deny_read = rq.BlockFlags & kBlockRead;
    share.deny_write = rq.BlockFlags & kBlockWrite;
    if (!handle->Share.Acquire(fd.Get(), share)) return e.Set(erFailure, "The file is in use by another session");
    if (truncate && ftruncate(fd.Get(), 0) != 0) return Fail(e);
    if (rq.OpenFlags & kOpenDeleteOnClose) {
        // SECURITY: the file is removed from the folder it was opened in, held by
        // descriptor, and only while that name still is this file: never by path text
        // resolved again at close, which a rename could point elsewhere meanwhile.
        std::string leaf;
        TFd parent(home->OpenParent(rel, leaf));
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

void TSFTPServer::DefaultCloseFile(TSFTPSessionInfo&, TSFTPFileHandle* f, TSFTPSearchRec* d,
                                   TSFTPError& e) {
    e.Set(erOk);
    if (f && f->Handle >= 0) {
        const int fd = static_cast<int>(f->Handle);
        if (f->DeleteOnClose && f->ParentFd >= 0) {
            struct stat open_file {}, named {};
            if (fstat(fd, &open_file) == 0 &&
                fstatat(f->ParentFd, f->Leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameFile(open_file, named))
                unlinkat(f->ParentFd, f->Leaf.c_str(), 0);
        }
        if (f->ParentFd >= 0) close(f->ParentFd);
        f->ParentFd = -1;
        f->Share.Release();
        // A failed close can mean lost data (a deferred write error): report it.
        if (close(fd) != 0) Fail(e);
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

void TSFTPServer::DefaultRemoveFile(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    if (rel.empty()) return e.Set(erPermissionDenied);  // SECURITY: never the home itself
    if (Failed(home->Unlink(rel), e)) return;
    e.Set(erOk);
}

void TSFTPServer::DefaultRenameFile(TSFTPSessionInfo& s, const std::string& from,
                                    const std::string& to, std::uint32_t flags, TSFTPError& e) {
    std::string src, dst;
    const auto* home = Locate(*this, s, from, src, e);
    if (!home || !Relative(*this, s, to, dst, e)) return;
    if (src.empty() || dst.empty()) return e.Set(erPermissionDenied);
    struct stat a {}, b {};
    if (Failed(home->Stat(src, a, false), e)) return;
    std::string link_text;
    if (S_ISLNK(a.st_mode)) {
        // SECURITY: a link that stays inside where it is may lead out from another folder:
        // its text is checked from the folder it moves to.
        if (Failed(home->ReadLink(src, link_text), e)) return;
        std::string leaf;
        TFd folder(home->OpenParent(dst, leaf));
        if (Failed(folder.Get(), e)) return;
        std::vector<std::string> at;
        if (!FolderUnderHome(*home, folder.Get(), at) || !LinkTextStaysInside(at, link_text)) return NotAllowed(e);
    }
    // posix-rename replaces whatever the destination is, as rename(2) does; the plain form
    // only replaces a file by a file when the client asked to overwrite.
    const bool overwrite = (flags & kRenamePosix) ||
                           ((flags & 1) && S_ISREG(a.st_mode) && home->Stat(dst, b, false) == 0 && S_ISREG(b.st_mode));
    if (Failed(home->Rename(src, dst, overwrite), e)) return;
    if (S_ISLNK(a.st_mode)) {
        // The folder may have been swapped since the check: the moved link is resolved by
        // the kernel, and one that leads out now goes back where it came from.
        std::string real;
        if (home->RealPath(dst, real, true) == -EXDEV) {
            home->Rename(dst, src, false);
            return NotAllowed(e);
        }
    }
    e.Set(erOk);
}

void TSFTPServer::DefaultMakeDirectory(TSFTPSessionInfo& s, const std::string& path,
                                       const TSFTPFileAttributes& a, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    if (rel.empty()) return Fail(e, EEXIST);
    const unsigned mode = a.Has(aPermissions) ? static_cast<unsigned>(a.Permissions & 0777) : 0777;
    if (Failed(home->MakeDir(rel, mode), e)) return;
    e.Set(erOk);
}

void TSFTPServer::DefaultRemoveDirectory(TSFTPSessionInfo& s, const std::string& path,
                                         TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    if (rel.empty()) return e.Set(erPermissionDenied);  // SECURITY: never the home itself
    if (Failed(home->RemoveDir(rel), e)) return;
    e.Set(erOk);
}

void TSFTPServer::DefaultOpenDirectory(TSFTPSessionInfo& s, const std::string& path,
                                       std::unique_ptr<TSFTPSearchRec>& out, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    TFd fd(home->Open(rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Failed(fd.Get(), e)) return;
    DIR* dir = fdopendir(fd.Get());
    if (!dir) return Fail(e);
    fd.Release();
    out = std::make_unique<TSFTPSearchRec>();
    out->Search = dir;
    out->Path = rel.empty() ? s.HomePath : s.HomePath + "/" + rel;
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
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    TFd fd(home->Open(rel, O_PATH | O_CLOEXEC, 0, follow));
    if (fd.Get() == -ENOENT || fd.Get() == -ENOTDIR) return e.Set(erNoSuchFile);
    if (Failed(fd.Get(), e)) return;
    struct statx st {};
    if (statx(fd.Get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0) return Fail(e);
    FillAttributes(st, BaseName(rel), a);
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
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    struct stat st {};
    if (Failed(home->Stat(rel, st, true), e)) return;
    const bool sizes = a.Has(aSize) || a.Has(aAllocationSize);
    const int flags = O_CLOEXEC | O_NONBLOCK | (S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : sizes ? O_WRONLY : O_RDONLY);
    TFd fd(home->Open(rel, flags));
    if (Failed(fd.Get(), e)) return;
    // The kind is taken from what was opened, not from the check before it.
    if (fstat(fd.Get(), &st) != 0) return Fail(e);
    ApplyAttributes(fd.Get(), S_ISDIR(st.st_mode), a, e);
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
        std::string rel;
        const auto* home = Locate(*this, s, path, rel, e);
        if (!home) return;
        TFd fd(home->Open(rel, O_PATH | O_CLOEXEC));
        if (Failed(fd.Get(), e)) return;
        if (fstatvfs(fd.Get(), &st) != 0) return Fail(e);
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
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    struct stat st {};
    if (Failed(home->Stat(rel, st, false), e)) return;
    if (!S_ISLNK(st.st_mode)) return DefaultSetAttributes(s, path, a, e);
    // Of a link itself only the times can change here.
    if (a.Has(aSize) || a.Has(aAllocationSize) || a.Has(aPermissions)) return e.Set(erOpUnsupported);
    if (a.Has(aAccessTime) || a.Has(aModifyTime)) {
        const Times ts(a);
        if (Failed(home->SetTimes(rel, ts.ts, false), e)) return;
    }
    e.Set(erOk);
}

void TSFTPServer::DefaultReadSymbolicLink(TSFTPSessionInfo& s, const std::string& path,
                                          std::string& target, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    const int rc = home->ReadLink(rel, target);
    if (rc == -ENOENT || rc == -ENOTDIR) return e.Set(erNoSuchFile);
    if (Failed(rc, e)) return;
    // A link stored with the local absolute path is shown as the client sees that place.
    const std::string& h = s.HomePath;
    if (h != "/" && target.compare(0, h.size(), h) == 0 && (target.size() == h.size() || target[h.size()] == '/'))
        target = target.size() == h.size() ? "/" : target.substr(h.size());
    e.Set(erOk);
}

void TSFTPServer::DefaultCreateLink(TSFTPSessionInfo& s, const std::string& link,
                                    const std::string& target, bool symbolic, TSFTPError& e) {
    if (!symbolic) {
        // A hard link: both names inside the home; the existing one is taken as it is, a
        // link included (linkat without AT_SYMLINK_FOLLOW does not follow it).
        std::string existing, made;
        const auto* home = Locate(*this, s, target, existing, e);
        if (!home || !Relative(*this, s, link, made, e)) return;
        if (existing.empty() || made.empty()) return e.Set(erPermissionDenied);
        std::string from_leaf, to_leaf;
        TFd from(home->OpenParent(existing, from_leaf));
        if (Failed(from.Get(), e)) return;
        TFd to(home->OpenParent(made, to_leaf));
        if (Failed(to.Get(), e)) return;
        if (linkat(from.Get(), from_leaf.c_str(), to.Get(), to_leaf.c_str(), 0) != 0) return Fail(e);
        return e.Set(erOk);
    }
    std::string rel;
    const auto* home = Locate(*this, s, link, rel, e);
    if (!home) return;
    if (rel.empty() || target.empty()) return NotAllowed(e);
    // SECURITY: the link's text is computed from the folder it really goes into (held by
    // descriptor, after every link on the way), not from the client's view of the path.
    std::string leaf;
    TFd folder(home->OpenParent(rel, leaf));
    if (Failed(folder.Get(), e)) return;
    std::vector<std::string> at;
    if (!FolderUnderHome(*home, folder.Get(), at)) return NotAllowed(e);
    const bool absolute = target[0] == '/' || target[0] == '\\';
    const std::string joined = absolute || at.empty() ? target : "/" + Join(at) + "/" + target;
    std::vector<std::string> wanted, real;
    if (!ConfinePath(joined, wanted)) return NotAllowed(e);
    // ... and the target is stored as the place it really is, so the text does not pass
    // through links that could later be changed to lead elsewhere.
    if (!ResolveUnderHome(*home, wanted, real, e)) return;
    const std::string stored = RelativeLink(at, real);
    if (symlinkat(stored.c_str(), folder.Get(), leaf.c_str()) != 0) return Fail(e);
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

void TSFTPServer::DefaultGetAbsolutePath(TSFTPSessionInfo& s, const std::string& path,
                                         const std::vector<std::string>& compose,
                                         TSFTPRealPathControl control, std::string& out,
                                         TSFTPFileType& type, TSFTPError& e) {
    const std::string composed = ComposePath(path, compose);
    std::string rel;
    const auto* home = Locate(*this, s, composed, rel, e);
    if (!home) return;
    out = "/" + rel;
    type = ftUnknown;
    struct stat st {};
    const int rc = home->Stat(rel, st, true);
    if (rc == -EXDEV) return NotAllowed(e);
    if (rc == 0) type = S_ISDIR(st.st_mode) ? ftDirectory : ftFile;
    // A name about to be made (its folder exists, it does not yet) has a canonical form too:
    // clients ask for it before uploading a folder.
    if (type == ftUnknown && control == rpStatAlways) {
        if (rc != -ENOENT || rel.empty()) return e.Set(erNoSuchFile);
        const auto slash = rel.find_last_of('/');
        struct stat parent {};
        if (home->Stat(slash == std::string::npos ? std::string() : rel.substr(0, slash), parent, true) != 0 ||
            !S_ISDIR(parent.st_mode))
            return e.Set(erNoSuchFile);
    }
    e.Set(erOk);
}

}  // namespace quay::ssh
