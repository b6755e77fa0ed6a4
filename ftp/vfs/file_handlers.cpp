// Handlers of the FTP engine's file events.
#include "ftp/vfs/file_handlers.h"

#include "ftp/text_codec.h"
#include "ftp/vfs/file_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <fnmatch.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quay::ftp::vfs {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(int err) { throw std::runtime_error(std::strerror(err)); }

bool IsDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "rwx" of one class of mode bits.
std::string PermText(mode_t mode, int shift) {
    std::string p = "---";
    if (mode & (04 << shift)) p[0] = 'r';
    if (mode & (02 << shift)) p[1] = 'w';
    if (mode & (01 << shift)) p[2] = 'x';
    return p;
}

// `st` is the entry itself (lstat): a link is listed as a link, with its target text, so
// that clients do not walk into it as a folder ("up -> .." would never end).
TFTPListOutputItem& AddItem(TFTPListOutput& out, const std::string& name, const struct stat& st,
                            const std::string& link_target = {}) {
    auto& item = out.Add();
    item.FileName = name;
    const bool dir = S_ISDIR(st.st_mode);
    item.ItemType = S_ISLNK(st.st_mode) ? TDirItemType::ditSymbolicLink
                    : dir               ? TDirItemType::ditDirectory
                                        : TDirItemType::ditFile;
    item.LinkedItemName = link_target;
    item.Size = dir ? 0 : static_cast<std::int64_t>(st.st_size);
    // Whole seconds of the UTC modification time.
    item.ModifiedDateGMT = static_cast<std::int64_t>(st.st_mtime);
    // The real permissions: a folder shown without "x" cannot be entered once copied.
    item.UnixOwnerPermissions = PermText(st.st_mode, 6);
    item.UnixGroupPermissions = PermText(st.st_mode, 3);
    item.UnixOtherPermissions = PermText(st.st_mode, 0);
    return item;
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

}  // namespace

TFTPFileHandlers::TFTPFileHandlers(TFileHandlerSettings settings)
    : settings_(std::move(settings)), mapper_(settings_.RootDirectory, settings_.DiagLogFolder) {}

void TFTPFileHandlers::Log(const std::string& line) const {
    if (settings_.LogFTP) settings_.LogFTP(SanitizeForLog(line));
}

void TFTPFileHandlers::Attach(TFTPServer& s) {
    s.OnUserLogin = [this](auto& c, auto& u, auto& p, bool& a) { FTPServer1UserLogin(c, u, p, a); };
    s.OnAfterUserLogin = [this](auto& c) { FTPServer1AfterUserLogin(c); };
    s.OnChangeDirectory = [this](auto& c, std::string& d) { FTPServer1ChangeDirectory(c, d); };
    s.OnListDirectory = [this](auto& c, auto& p, auto& l, auto& cmd, auto& sw) { FTPServer1ListDirectory(c, p, l, cmd, sw); };
    s.OnGetFileSize = [this](auto& c, auto& f, std::int64_t& v) { FTPServer1GetFileSize(c, f, v); };
    s.OnGetFileDate = [this](auto& c, auto& f, std::int64_t& v) { FTPGetFileDate(c, f, v); };
    s.OnSetModifiedTime = [this](auto& c, auto& f, std::int64_t v) { FTPSetModifiedTime(c, f, v); };
    s.OnMakeDirectory = [this](auto& c, std::string& d) { FTPServer1MakeDirectory(c, d); };
    s.OnRemoveDirectory = [this](auto& c, std::string& d) { FTPRemoveDir(c, d); };
    s.OnDeleteFile = [this](auto& c, auto& p) { FTPDeleteFile(c, p); };
    s.OnRenameFile = [this](auto& c, auto& f, auto& t) { FTPRenameFile(c, f, t); };
    s.OnRetrieveFile = [this](auto& c, auto& f, auto& st) { FTPServer1RetrieveFile(c, f, st); };
    s.OnStoreFile = [this](auto& c, auto& f, bool a, std::int64_t r, bool n, auto& st) {
        FTPServer1StoreFile(c, f, a, r, n, st);
    };
}

void TFTPFileHandlers::FTPServer1UserLogin(TFTPServerContext& ctx, const std::string& AUsername,
                                           const std::string& APassword, bool& AAuthenticated) {
    ctx.NLSTUtf8 = true;
    AAuthenticated = settings_.Authenticate && settings_.Authenticate(AUsername, APassword);
    Log(std::string(AAuthenticated ? "[login OK] " : "[login FAILED] ") + AUsername + " @ " + ctx.PeerIP());
}

void TFTPFileHandlers::FTPServer1AfterUserLogin(TFTPServerContext& ctx) {
    ctx.CurrentDir = "/";
    ctx.HomeDir = "/";
}

void TFTPFileHandlers::FTPServer1ChangeDirectory(TFTPServerContext& ctx, std::string& VDirectory) {
    const std::string v = NormalizeVirtualPath(ctx.CurrentDir, VDirectory);
    if (!IsDirectory(mapper_.MapVirtualPath(v))) throw EPathError(kDirectoryDoesNotExist);
    VDirectory = v;
}

void TFTPFileHandlers::FTPServer1ListDirectory(TFTPServerContext& ctx, const std::string& APath,
                                               TFTPListOutput& ADirectoryListing, const std::string& ACmd,
                                               const std::string&) {
    ctx.NLSTUtf8 = true;
    std::string virt = NormalizeVirtualPath(ctx.CurrentDir, APath);
    // "*" and "?" in the last element select among the entries of its folder (NLST a/b/*);
    // the machine listings take names literally (RFC 3659).
    std::string pattern;
    const auto slash = virt.find_last_of('/');
    const bool machine = ACmd == "MLST" || ACmd == "MLSD";
    if (!machine && HasWildcard(virt.substr(slash + 1))) {
        pattern = virt.substr(slash + 1);
        virt = slash == 0 ? "/" : virt.substr(0, slash);
    }
    const std::string local = mapper_.MapVirtualPath(virt);
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) throw EPathError(kDirectoryNotFound);
    // MLST describes the named object itself, a folder included (RFC 3659).
    if (!S_ISDIR(st.st_mode) || ACmd == "MLST") {
        AddItem(ADirectoryListing, virt == "/" ? virt : fs::path(local).filename().string(), st);
        return;
    }
    DIR* dir = ::opendir(local.c_str());
    if (!dir) ThrowErrno(errno);
    // Entries are looked up relative to the open folder, not by their full paths.
    const int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
        struct stat est {};
        if (::fstatat(dfd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string target;
        if (S_ISLNK(est.st_mode)) {
            // Links that lead out of the root stay hidden; dangling ones inside are shown.
            try {
                mapper_.MapVirtualPath(virt + "/" + name);
            } catch (const EPathError&) {
                continue;
            }
            // Machine listings show a link to a file as that file (clients copy it as one);
            // a link to a folder, or one that leads nowhere, stays a link.
            struct stat tst {};
            if (ACmd == "MLSD" && ::fstatat(dfd, name.c_str(), &tst, 0) == 0 && S_ISREG(tst.st_mode)) {
                AddItem(ADirectoryListing, name, tst);
                continue;
            }
            std::string buf(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(dfd, name.c_str(), buf.data(), buf.size());
            if (n < 0) continue;
            target.assign(buf.data(), static_cast<std::size_t>(n));
        }
        AddItem(ADirectoryListing, name, est, target);
    }
    ::closedir(dir);
}

void TFTPFileHandlers::FTPServer1GetFileSize(TFTPServerContext&, const std::string& AFilename, std::int64_t& VFileSize) {
    const std::string local = mapper_.MapVirtualPath(AFilename);
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) ThrowErrno(errno);
    if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
    VFileSize = static_cast<std::int64_t>(st.st_size);
}

void TFTPFileHandlers::FTPGetFileDate(TFTPServerContext&, const std::string& AFilename, std::int64_t& VModifiedUtc) {
    const std::string local = mapper_.MapVirtualPath(AFilename);
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) throw EPathError(kFileNotFound);
    VModifiedUtc = static_cast<std::int64_t>(st.st_mtime);
}

void TFTPFileHandlers::FTPSetModifiedTime(TFTPServerContext&, const std::string& AFilename, std::int64_t AModifiedUtc) {
    const std::string local = mapper_.MapVirtualPath(AFilename);
    // The access time stays; only the modification time is the client's to set.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(AModifiedUtc), 0}};
    if (::utimensat(AT_FDCWD, local.c_str(), times, 0) != 0) {
        if (errno == ENOENT) throw EPathError(kFileNotFound);
        ThrowErrno(errno);
    }
    Log("FTP MFMT ok: " + local);
}

void TFTPFileHandlers::FTPServer1MakeDirectory(TFTPServerContext&, std::string& VDirectory) {
    const std::string local = mapper_.MapVirtualPath(VDirectory);
    // An existing folder is an error, so that a client knows it did not make it.
    struct stat st {};
    if (::lstat(local.c_str(), &st) == 0) ThrowErrno(EEXIST);
    std::error_code ec;
    fs::create_directories(local, ec);
    if (ec) throw std::runtime_error(ec.message());
    if (!IsDirectory(local)) ThrowErrno(EEXIST);
}

void TFTPFileHandlers::FTPRemoveDir(TFTPServerContext&, std::string& VDirectory) {
    const std::string local = mapper_.MapVirtualPath(RepairPathText(VDirectory));
    // SECURITY: the shared root itself is never removed.
    if (mapper_.IsRoot(local)) throw EPathError(kRootFolderProtected);
    struct stat st {};
    if (::lstat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EPathError(kDirectoryNotFound);
    std::error_code ec;
    if (!fs::is_empty(local, ec) || ec) throw EPathError(kDirectoryNotEmpty);
    if (::rmdir(local.c_str()) != 0) ThrowErrno(errno);
    Log("FTP RMD ok: " + local);
}

void TFTPFileHandlers::FTPDeleteFile(TFTPServerContext&, const std::string& APathName) {
    const std::string local = mapper_.MapVirtualPath(RepairPathText(APathName));
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) throw EPathError(kFileNotFound);
    if (::unlink(local.c_str()) != 0) ThrowErrno(errno);
    Log("FTP DELE ok: " + local);
}

void TFTPFileHandlers::FTPRenameFile(TFTPServerContext&, const std::string& ARenameFromFile,
                                     const std::string& ARenameToFile) {
    // RNTO without RNFR has no source; it must not fall back to the root.
    if (ARenameFromFile.empty()) throw EPathError(kSourceNotFound);
    const std::string from = mapper_.MapVirtualPath(RepairPathText(ARenameFromFile));
    const std::string to = mapper_.MapVirtualPath(RepairPathText(ARenameToFile));
    // SECURITY: the root can be neither the thing moved nor replaced.
    if (mapper_.IsRoot(from) || mapper_.IsRoot(to)) throw EPathError(kRootFolderProtected);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throw EPathError(kSourceNotFound);
    if (S_ISDIR(st.st_mode) && (to + "/").compare(0, from.size() + 1, from + "/") == 0) {
        throw EPathError(kMoveIntoItself);
    }
    // One system rename that refuses an existing target: nothing is half-moved on failure.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) ThrowErrno(errno);
    Log("FTP RNFR/RNTO ok: " + from + " -> " + to);
}

void TFTPFileHandlers::FTPServer1RetrieveFile(TFTPServerContext&, const std::string& AFileName,
                                              std::unique_ptr<TStream>& VStream) {
    VStream = std::make_unique<TFileStream>(mapper_.MapVirtualPath(AFileName), TFileStream::Mode::kRead);
}

void TFTPFileHandlers::FTPServer1StoreFile(TFTPServerContext&, const std::string& AFileName, bool AAppend,
                                           std::int64_t ARestartPos, bool ACreateNew,
                                           std::unique_ptr<TStream>& VStream) {
    using M = TFileStream::Mode;
    const M mode = AAppend ? M::kAppend : ACreateNew ? M::kCreateNew : ARestartPos > 0 ? M::kResume : M::kTruncate;
    VStream = std::make_unique<TFileStream>(mapper_.MapVirtualPath(AFileName), mode);
}

}  // namespace quay::ftp::vfs
