// Handlers of the FTP engine's file events.
#include "ftp/vfs/file_handlers.h"

#include "ftp/text_codec.h"
#include "ftp/vfs/file_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

void AddItem(TFTPListOutput& out, const std::string& name, const struct stat& st) {
    auto& item = out.Add();
    item.FileName = name;
    const bool dir = S_ISDIR(st.st_mode);
    item.ItemType = dir ? TDirItemType::ditDirectory : TDirItemType::ditFile;
    item.Size = dir ? 0 : static_cast<std::int64_t>(st.st_size);
    // Whole seconds of the UTC modification time.
    item.ModifiedDateGMT = static_cast<std::int64_t>(st.st_mtime);
}

// SECURITY: a name with a control character would later end a reply or a listing line
// early (CR NUL arrives as CR, a bare LF is part of a line), so none is created.
void CheckNewName(const std::string& virtual_path) {
    for (char c : virtual_path) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) throw EFTPReplyError(ReplyCode::kNameNotAllowed, kNameNotAllowed);
    }
}

}  // namespace

std::string TFTPFileHandlers::ClientPath(const TFTPServerContext& ctx, const std::string& path) {
    if (ctx.Encoding == TextEncoding::teUTF8) {
        // Already decoded from the bytes received. Bytes that were not UTF-8 came out as
        // U+FFFD, and two such names would reach one file: refused instead.
        if (path.find("\xEF\xBF\xBD") != std::string::npos) {
            throw EFTPReplyError(ReplyCode::kNameNotAllowed, kNameNotAllowed);
        }
        return path;
    }
    // One character per byte received: a client sending UTF-8 without saying so.
    return RepairPathText(path);
}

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
    const std::string v = NormalizeVirtualPath(ctx.CurrentDir, ClientPath(ctx, VDirectory));
    if (!IsDirectory(mapper_.MapVirtualPath(v))) throw EPathError(kDirectoryDoesNotExist);
    VDirectory = v;
}

void TFTPFileHandlers::FTPServer1ListDirectory(TFTPServerContext& ctx, const std::string& APath,
                                               TFTPListOutput& ADirectoryListing, const std::string&,
                                               const std::string&) {
    ctx.NLSTUtf8 = true;
    const std::string vpath = NormalizeVirtualPath(ctx.CurrentDir, ClientPath(ctx, APath));
    const std::string local = mapper_.MapVirtualPath(vpath);
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) throw EPathError(kDirectoryNotFound);
    if (!S_ISDIR(st.st_mode)) {
        AddItem(ADirectoryListing, fs::path(local).filename().string(), st);
        return;
    }
    DIR* dir = ::opendir(local.c_str());
    if (!dir) ThrowErrno(errno);
    // Entries are looked up relative to the open folder, not by their full paths.
    const int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat est {};
        if (::fstatat(dfd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(est.st_mode)) {
            // A link is listed with what it points to, and only when that is inside the root.
            try {
                mapper_.MapVirtualPath(vpath + "/" + name);
            } catch (const EPathError&) {
                continue;
            }
            if (::fstatat(dfd, name.c_str(), &est, 0) != 0) continue;
        }
        AddItem(ADirectoryListing, name, est);
    }
    ::closedir(dir);
}

void TFTPFileHandlers::FTPServer1GetFileSize(TFTPServerContext& ctx, const std::string& AFilename,
                                             std::int64_t& VFileSize) {
    const std::string local = mapper_.MapVirtualPath(ClientPath(ctx, AFilename));
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) ThrowErrno(errno);
    if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
    // A pipe or a device has no size a download could deliver.
    if (!S_ISREG(st.st_mode)) throw EPathError(kNotRegularFile);
    VFileSize = static_cast<std::int64_t>(st.st_size);
}

void TFTPFileHandlers::FTPServer1MakeDirectory(TFTPServerContext& ctx, std::string& VDirectory) {
    const std::string v = ClientPath(ctx, VDirectory);
    CheckNewName(v);
    const std::string local = mapper_.MapVirtualPath(v);
    std::error_code ec;
    fs::create_directories(local, ec);
    if (ec) throw std::runtime_error(ec.message());
    if (!IsDirectory(local)) ThrowErrno(EEXIST);
}

void TFTPFileHandlers::FTPRemoveDir(TFTPServerContext& ctx, std::string& VDirectory) {
    const std::string local = mapper_.MapVirtualPath(ClientPath(ctx, VDirectory));
    // SECURITY: the shared root itself is never removed.
    if (mapper_.IsRoot(local)) throw EPathError(kRootFolderProtected);
    struct stat st {};
    if (::lstat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EPathError(kDirectoryNotFound);
    std::error_code ec;
    if (!fs::is_empty(local, ec) || ec) throw EPathError(kDirectoryNotEmpty);
    if (::rmdir(local.c_str()) != 0) ThrowErrno(errno);
    Log("FTP RMD ok: " + local);
}

void TFTPFileHandlers::FTPDeleteFile(TFTPServerContext& ctx, const std::string& APathName) {
    const std::string local = mapper_.MapVirtualPath(ClientPath(ctx, APathName));
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) throw EPathError(kFileNotFound);
    if (::unlink(local.c_str()) != 0) ThrowErrno(errno);
    Log("FTP DELE ok: " + local);
}

void TFTPFileHandlers::FTPRenameFile(TFTPServerContext& ctx, const std::string& ARenameFromFile,
                                     const std::string& ARenameToFile) {
    // RNTO without RNFR has no source; it must not fall back to the root.
    if (ARenameFromFile.empty()) throw EPathError(kSourceNotFound);
    const std::string from = mapper_.MapVirtualPath(ClientPath(ctx, ARenameFromFile));
    const std::string to_text = ClientPath(ctx, ARenameToFile);
    CheckNewName(to_text);
    const std::string to = mapper_.MapVirtualPath(to_text);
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

std::unique_ptr<TStream> TFTPFileHandlers::OpenStream(const std::string& virtual_path, TFileStream::Mode mode) const {
    // SECURITY: what is written is never reached through a link, so a link cannot make an
    // upload create or change a file elsewhere.
    const int flags = TFileStream::OpenFlags(mode) | (mode == TFileStream::Mode::kRead ? 0 : O_NOFOLLOW);
    const int fd = ::open(mapper_.MapVirtualPath(virtual_path).c_str(), flags, 0644);
    if (fd < 0) {
        if (mode == TFileStream::Mode::kCreateNew && errno == EEXIST) throw EFileExists(std::strerror(EEXIST));
        ThrowErrno(errno);
    }
    return std::make_unique<TFileStream>(fd, mode);
}

void TFTPFileHandlers::FTPServer1RetrieveFile(TFTPServerContext& ctx, const std::string& AFileName,
                                              std::unique_ptr<TStream>& VStream) {
    VStream = OpenStream(ClientPath(ctx, AFileName), TFileStream::Mode::kRead);
}

void TFTPFileHandlers::FTPServer1StoreFile(TFTPServerContext& ctx, const std::string& AFileName, bool AAppend,
                                           std::int64_t ARestartPos, bool ACreateNew,
                                           std::unique_ptr<TStream>& VStream) {
    using M = TFileStream::Mode;
    const M mode = AAppend ? M::kAppend : ACreateNew ? M::kCreateNew : ARestartPos > 0 ? M::kResume : M::kTruncate;
    const std::string v = ClientPath(ctx, AFileName);
    CheckNewName(v);
    VStream = OpenStream(v, mode);
}

}  // namespace quay::ftp::vfs
