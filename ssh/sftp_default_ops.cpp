// The SFTP server's default file operations that are the same on every system: paths are
// confined to the session's home and resolved beneath it by the platform's BeneathRoot.
// Opening, reading, writing and attributes are per system (posix/, win32/).
#include "ssh/sftp_local.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "platform/path_rules.h"
#include "ssh/sftp_paths.h"

namespace quay::ssh {

namespace local {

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
        case EOPNOTSUPP: return erOpUnsupported;
        default: return SystemCodeOf(err);
    }
}

void NotAllowed(TSFTPError& e) { e.Set(erPermissionDenied, "Path is not allowed"); }

void Fail(TSFTPError& e, int err) {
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

OwnedFd::~OwnedFd() { platform::CloseDescriptor(fd_); }

void OwnedFd::Reset(int fd) { platform::CloseDescriptor(std::exchange(fd_, fd)); }

// The session's home, held open for the life of the session.
const platform::BeneathRoot* Home(TSFTPSessionInfo& s, TSFTPError& e) {
    if (!s.Root) {
        std::string folder = s.HomePath;
        if (folder.empty() || !std::filesystem::path(folder).is_absolute()) {
            std::error_code ec;
            const std::string cwd = std::filesystem::current_path(ec).string();
            if (ec) {
                Fail(e, ec.value());
                return nullptr;
            }
            folder = folder == "." || folder.empty() ? cwd : cwd + "/" + folder;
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
bool Relative(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path, std::string& rel, TSFTPError& e) {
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
const platform::BeneathRoot* Locate(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path, std::string& rel,
                                    TSFTPError& e) {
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

std::string BaseName(const std::string& p) {
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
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

bool WrittenElsewhere(const platform::BeneathRoot& home, const std::string& rel, const platform::WriterCheck& writers,
                      const TSFTPSessionInfo& s, TSFTPError& e) {
    OwnedFd fd(home.Open(rel, O_PATH | O_CLOEXEC, 0, false));
    if (fd.Get() < 0 || !writers.Written(fd.Get(), &s)) return false;
    e.Set(erFailure, kFileInUse);
    return true;
}

namespace {

timespec TimeOf(const TSFTPFileAttributes& a, TSFTPAttribute which, const SFTPTime& t) {
    return a.Has(which) ? timespec{static_cast<time_t>(t.Seconds), static_cast<long>(t.Nanoseconds % 1000000000u)}
                        : timespec{0, UTIME_OMIT};
}

}  // namespace

bool OpenIntentOf(const SFTPOpenRequest& rq, OpenIntent& out, TSFTPError& e) {
    const bool rd = rq.Access & kAceReadData;
    const bool wr = rq.Access & (kAceWriteData | kAceAppendData);
    out.flags = rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    out.truncate = false;
    switch (rq.Mode) {
        case omCreateNew: out.flags |= O_CREAT | O_EXCL; break;
        case omCreateOrTruncate:
            out.flags |= O_CREAT;
            out.truncate = true;
            break;
        case omOpenExisting: break;
        case omOpenOrCreate: out.flags |= O_CREAT; break;
        case omTruncateExisting: out.truncate = true; break;
        default: e.Set(erFailure, "Invalid open mode"); return false;
    }
    out.share.read = rd;
    out.share.write = wr;
    out.share.deny_read = rq.BlockFlags & kBlockRead;
    out.share.deny_write = rq.BlockFlags & kBlockWrite;
    // The client's block flags become the system's share modes where it has them.
    if (out.share.deny_read) out.flags |= platform::kOpenDenyRead;
    if (out.share.deny_write) out.flags |= platform::kOpenDenyWrite;
    return true;
}

Times::Times(const TSFTPFileAttributes& a)
    : ts{TimeOf(a, aAccessTime, a.AccessTime), TimeOf(a, aModifyTime, a.ModifyTime)} {}

}  // namespace local

using namespace local;

void TSFTPServer::DefaultGetFullPath(TSFTPSessionInfo& s, const std::string& path, std::string& full, TSFTPError& e) {
    std::vector<std::string> elements;
    if (!ConfinePath(path, elements)) return NotAllowed(e);
    full = LocalPath(s.HomePath, elements);
    e.Set(erOk);
}

void TSFTPServer::DefaultRemoveFile(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    if (rel.empty()) return e.Set(erPermissionDenied);  // SECURITY: never the home itself
    // A file another session is writing is not removed under it.
    const platform::WriterCheck writers;
    if (WrittenElsewhere(*home, rel, writers, s, e)) return;
    if (Failed(home->Unlink(rel), e)) return;
    e.Set(erOk);
}

void TSFTPServer::DefaultRenameFile(TSFTPSessionInfo& s, const std::string& from, const std::string& to,
                                    std::uint32_t flags, TSFTPError& e) {
    std::string src, dst;
    const auto* home = Locate(*this, s, from, src, e);
    if (!home || !Relative(*this, s, to, dst, e)) return;
    if (src.empty() || dst.empty()) return e.Set(erPermissionDenied);
    struct stat a {
    }, b{};
    if (Failed(home->Stat(src, a, false), e)) return;
    std::string link_text;
    if (S_ISLNK(a.st_mode)) {
        // SECURITY: a link that stays inside where it is may lead out from another folder:
        // its text is checked from the folder it moves to.
        if (Failed(home->ReadLink(src, link_text), e)) return;
        std::string leaf;
        OwnedFd folder(home->OpenParent(dst, leaf));
        if (Failed(folder.Get(), e)) return;
        std::vector<std::string> at;
        if (!FolderUnderHome(*home, folder.Get(), at) || !LinkTextStaysInside(at, link_text)) return NotAllowed(e);
    }
    if (S_ISDIR(a.st_mode)) {
        // SECURITY: a folder moved up must not take along a link whose relative text then
        // leads out of the home (file managers and backups would follow it).
        int err = 0;
        if (platform::MoveLeadsLinksOut(*home, src, dst, err)) return err ? Fail(e, -err) : NotAllowed(e);
    }
    // posix-rename replaces whatever the destination is, as rename(2) does; the plain form
    // only replaces a file by a file when the client asked to overwrite.
    const bool overwrite = (flags & kRenamePosix) ||
                           ((flags & 1) && S_ISREG(a.st_mode) && home->Stat(dst, b, false) == 0 && S_ISREG(b.st_mode));
    // Nor is a file another session is writing replaced under it.
    std::optional<platform::WriterCheck> writers;
    if (overwrite) {
        writers.emplace();
        if (WrittenElsewhere(*home, dst, *writers, s, e)) return;
    }
    if (Failed(home->Rename(src, dst, overwrite), e)) return;
    writers.reset();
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

void TSFTPServer::DefaultMakeDirectory(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                                       TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    if (rel.empty()) return Fail(e, EEXIST);
    const unsigned mode = a.Has(aPermissions) ? static_cast<unsigned>(a.Permissions & 0777) : 0777;
    if (Failed(home->MakeDir(rel, mode), e)) return;
    e.Set(erOk);
}

void TSFTPServer::DefaultRemoveDirectory(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    if (rel.empty()) return e.Set(erPermissionDenied);  // SECURITY: never the home itself
    if (Failed(home->RemoveDir(rel), e)) return;
    e.Set(erOk);
}

void TSFTPServer::DefaultReadSymbolicLink(TSFTPSessionInfo& s, const std::string& path, std::string& target,
                                          TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    const int rc = home->ReadLink(rel, target);
    if (rc == -ENOENT || rc == -ENOTDIR) return e.Set(erNoSuchFile);
    if (Failed(rc, e)) return;
    if (!target.empty() && (platform::IsPathSeparator(target[0]) || platform::StartsWithDrive(target))) {
        // A link stored with the local absolute path is shown as the client sees that place;
        // SECURITY: a local path outside the home is not shown at all.
        bool shown = false;
        for (const std::string& h : {s.HomePath, platform::DescriptorPath(home->Fd())}) {
            if (h.empty() || shown) continue;
            if (h == "/") {
                shown = true;
            } else if (target.compare(0, h.size(), h) == 0 && (target.size() == h.size() || target[h.size()] == '/')) {
                target = target.size() == h.size() ? "/" : target.substr(h.size());
                shown = true;
            }
        }
        if (!shown) return NotAllowed(e);
    } else {
        // SECURITY: nor is relative text that climbs out of the home from the link's folder.
        std::string leaf;
        OwnedFd folder(home->OpenParent(rel, leaf));
        std::vector<std::string> at;
        if (folder.Get() < 0 || !FolderUnderHome(*home, folder.Get(), at) || !LinkTextStaysInside(at, target))
            return NotAllowed(e);
    }
    e.Set(erOk);
}

void TSFTPServer::DefaultGetAbsolutePath(TSFTPSessionInfo& s, const std::string& path,
                                         const std::vector<std::string>& compose, SFTPRealPathControl control,
                                         std::string& out, TSFTPFileType& type, TSFTPError& e) {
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

void TSFTPServer::DefaultSetLinkAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                                           TSFTPError& e) {
    std::string rel;
    const auto* home = Locate(*this, s, path, rel, e);
    if (!home) return;
    struct stat st {};
    if (Failed(home->Stat(rel, st, false), e)) return;
    if (!S_ISLNK(st.st_mode)) return DefaultSetAttributes(s, path, a, e);
    // Of a link itself only the times can change here.
    if (a.Has(aSize) || a.Has(aAllocationSize) || a.Has(aPermissions) || a.Has(aOwnerGroup) || a.Has(aAcl))
        return e.Set(erOpUnsupported);
    if (a.Has(aAccessTime) || a.Has(aModifyTime)) {
        const Times ts(a);
        if (Failed(home->SetTimes(rel, ts.ts, false), e)) return;
    }
    e.Set(erOk);
}

namespace local {

bool PlanSymlink(const platform::BeneathRoot& home, const std::string& rel, const std::string& target, OwnedFd& folder,
                 std::string& leaf, std::vector<std::string>& at, std::string& stored, TSFTPError& e) {
    if (rel.empty() || target.empty()) {
        NotAllowed(e);
        return false;
    }
    // SECURITY: the text is computed from the folder the link really goes into (held by
    // descriptor, after every link on the way), not from the client's view of the path.
    folder.Reset(home.OpenParent(rel, leaf));
    if (Failed(folder.Get(), e)) return false;
    if (!FolderUnderHome(home, folder.Get(), at)) {
        NotAllowed(e);
        return false;
    }
    const bool absolute = platform::IsPathSeparator(target[0]);
    const std::string joined = absolute || at.empty() ? target : "/" + Join(at) + "/" + target;
    std::vector<std::string> wanted, real;
    if (!ConfinePath(joined, wanted)) {
        NotAllowed(e);
        return false;
    }
    if (!ResolveUnderHome(home, wanted, real, e)) return false;
    stored = RelativeLink(at, real);
    return true;
}

}  // namespace local

// Text mode goes on from where the file was; appending goes to its end; otherwise each
// request names its own offset.
void TSFTPServer::DefaultReadFile(TSFTPSessionInfo&, TSFTPFileHandle& f, std::uint64_t off, std::uint32_t len,
                                  std::string& data, TSFTPError& e) {
    const bool sequential = f.TextMode && f.Positioned;
    if (f.TextMode && !f.Positioned) {
        if (const int err = SeekFile(f.Handle, false)) return Fail(e, err);
    }
    f.Positioned = true;
    if (!f.TextMode && off > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return e.Set(erEof);
    data.resize(len);
    std::size_t got = 0;
    while (got < len) {
        int err = 0;
        const long long n =
            TransferOnce(f.Handle, false, f.TextMode || sequential, off + got, data.data() + got, len - got, err);
        if (n < 0) return Fail(e, err);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    e.Set(got == 0 ? erEof : erOk);
}

void TSFTPServer::DefaultWriteFile(TSFTPSessionInfo&, TSFTPFileHandle& f, std::uint64_t off, std::string_view data,
                                   TSFTPError& e) {
    bool at_position = f.TextMode && f.Positioned;
    if (!at_position && (f.Append || f.TextMode)) {
        if (const int err = SeekFile(f.Handle, f.Append)) return Fail(e, err);
        at_position = true;
    }
    f.Positioned = true;
    if (!at_position && off + data.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return e.Set(erInvalidParameter);
    std::size_t done = 0;
    while (done < data.size()) {
        int err = 0;
        const long long n = TransferOnce(f.Handle, true, at_position, off + done, const_cast<char*>(data.data()) + done,
                                         data.size() - done, err);
        if (n < 0) return Fail(e, err);
        if (n == 0) return e.Set(erEof);
        done += static_cast<std::size_t>(n);
    }
    e.Set(erOk);
}

}  // namespace quay::ssh
