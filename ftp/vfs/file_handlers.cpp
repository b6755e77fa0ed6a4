// Handlers of the FTP engine's file events. Every file operation goes through the root
// folder's descriptor and is resolved by the kernel beneath it: a path is checked as text
// first (for the client's error text and the diagnostic log), but what is opened, made,
// moved or removed is whatever the kernel finds beneath the root at that moment, so a
// folder swapped for a link between the check and the use cannot lead out.
#include "ftp/vfs/file_handlers.h"

#include "ftp/text_codec.h"
#include "ftp/vfs/file_stream.h"
#include "platform/day_log.h"
#include "platform/file_share.h"
#include "platform/name_match.h"
#include "platform/path_rules.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace quay::ftp::vfs {

namespace {

// The shared folder can no longer be opened (deleted or moved away while the service runs).
constexpr const char* kRootFolderMissing = "Root folder not available";

[[noreturn]] void ThrowErrno(int err) {
    // SECURITY: a lookup the kernel stopped at the root's edge reads as what it is.
    if (err == EXDEV) throw EPathError(kPathOutsideRoot);
    throw std::runtime_error(std::strerror(err));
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

// SECURITY: a name with a control character would later end a reply or a listing line
// early (CR NUL arrives as CR, a bare LF is part of a line), so none is created.
void CheckNewName(const std::string& virtual_path) {
    for (char c : virtual_path) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) throw EFTPReplyError(ReplyCode::kNameNotAllowed, kNameNotAllowed);
    }
}

std::string Join(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

}  // namespace

std::string FTPFileHandlers::ClientPath(const TFTPServerContext& ctx, const std::string& path) {
    // Names are bytes here: the path is used as the bytes the client sent, so every name a
    // listing shows, UTF-8 or not, is reached by the same bytes in either mode.
    if (platform::FileNamesAreBytes()) return path;
    // Names are Unicode here: UTF-8 is taken as it is.
    std::string valid;
    for (auto cp : CodePoints(path)) AppendUtf8(valid, cp);
    if (valid == path) return path;
    // Bytes that are not UTF-8 on a UTF-8 connection could name no file but by a guess.
    if (ctx.Encoding == TextEncoding::teUTF8) throw EFTPReplyError(ReplyCode::kNameNotAllowed, kNameNotAllowed);
    // An 8-bit client sending its own code page: one character per byte.
    return DecodeText(path, TextEncoding::te8Bit);
}

FTPFileHandlers::FTPFileHandlers(FileHandlerSettings settings)
    : settings_(std::move(settings)),
      mapper_(settings_.RootDirectory, settings_.DiagLogFolder),
      root_(std::make_shared<const platform::BeneathRoot>(mapper_.Root())),
      root_path_(platform::DescriptorPath(root_->Fd())) {
    if (!settings_.Writers) settings_.Writers = std::make_shared<OpenWriters>();
}

std::shared_ptr<const platform::BeneathRoot> FTPFileHandlers::Root() const {
    std::lock_guard lock(root_mutex_);
    // The descriptor still holds the folder configured: the common case, one look-up.
    if (root_ && platform::DescriptorPath(root_->Fd()) == root_path_) return root_;
    // The folder was deleted, moved or replaced since it was opened: what the path names now
    // is the root, or nothing is.
    try {
        auto fresh = std::make_shared<const platform::BeneathRoot>(mapper_.Root());
        std::string path = platform::DescriptorPath(fresh->Fd());
        if (root_) Log("FTP root folder replaced or moved; reopened: " + mapper_.Root());
        root_ = std::move(fresh);
        root_path_ = std::move(path);
        root_missing_ = false;
        return root_;
    } catch (const std::exception&) {
        if (!root_missing_) Log("FTP root folder missing: " + mapper_.Root());
        root_missing_ = true;
        throw EPathError(kRootFolderMissing);
    }
}

void FTPFileHandlers::Log(const std::string& line) const {
    if (settings_.LogFTP) settings_.LogFTP(SanitizeForLog(line));
}

std::string FTPFileHandlers::Beneath(const std::string& virtual_path) const {
    // The text check refuses what plainly leaves the root (and notes it); the kernel then
    // resolves what remains beneath the root's descriptor.
    const std::string local = mapper_.MapVirtualPath(virtual_path);
    const std::string& root = mapper_.Root();
    return local.size() <= root.size() ? std::string() : local.substr(root.size());
}

std::string FTPFileHandlers::EntryBeneath(const std::string& virtual_path, std::string& local) const {
    std::string v = virtual_path;
    for (char& c : v) {
        if (platform::IsPathSeparator(c)) c = '/';  // on POSIX a backslash is part of a name
    }
    const auto slash = v.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? v : v.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        local = mapper_.MapVirtualPath(virtual_path);
        return Beneath(virtual_path);
    }
    if (leaf.find(':') != std::string::npos || leaf.find('\0') != std::string::npos) {
        throw EPathError(kInvalidVirtualPath);
    }
    const std::string folder = slash == std::string::npos ? "/" : v.substr(0, slash + 1);
    const std::string folder_local = mapper_.MapVirtualPath(folder);
    const std::string folder_rel = Beneath(folder);
    local = folder_local + (folder_local.empty() || folder_local.back() != '/' ? "/" : "") + leaf;
    return folder_rel.empty() ? leaf : folder_rel + "/" + leaf;
}

void FTPFileHandlers::Attach(TFTPServer& s) {
    s.OnUserLogin = [this](auto& c, auto& u, auto& p, bool& a) { FTPServer1UserLogin(c, u, p, a); };
    s.OnAfterUserLogin = [this](auto& c) { FTPServer1AfterUserLogin(c); };
    s.OnChangeDirectory = [this](auto& c, std::string& d) { FTPServer1ChangeDirectory(c, d); };
    s.OnListDirectory = [this](auto& c, auto& p, auto& l, auto& cmd, auto& sw) {
        FTPServer1ListDirectory(c, p, l, cmd, sw);
    };
    s.OnGetFileSize = [this](auto& c, auto& f, std::int64_t& v) { FTPServer1GetFileSize(c, f, v); };
    s.OnGetFileDate = [this](auto& c, auto& f, std::int64_t& v) { FTPGetFileDate(c, f, v); };
    s.OnSetModifiedTime = [this](auto& c, auto& f, std::int64_t v) { FTPSetModifiedTime(c, f, v); };
    s.OnMakeDirectory = [this](auto& c, std::string& d) { FTPServer1MakeDirectory(c, d); };
    s.OnRemoveDirectory = [this](auto& c, std::string& d) { FTPRemoveDir(c, d); };
    s.OnDeleteFile = [this](auto& c, auto& p) { FTPDeleteFile(c, p); };
    s.OnRenameFile = [this](auto& c, auto& f, auto& t) { FTPRenameFile(c, f, t); };
    s.OnSetPermissions = [this](auto& c, auto& p, unsigned m) { FTPSetPermissions(c, p, m); };
    s.OnRetrieveFile = [this](auto& c, auto& f, auto& st) { FTPServer1RetrieveFile(c, f, st); };
    s.OnStoreFile = [this](auto& c, auto& f, bool a, std::int64_t r, bool n, auto& st) {
        FTPServer1StoreFile(c, f, a, r, n, st);
    };
    s.OnLog = [this](TFTPServerContext&, const std::string& line) { Log(line); };
}

void FTPFileHandlers::FTPServer1UserLogin(TFTPServerContext& ctx, const std::string& AUsername,
                                          const std::string& APassword, bool& AAuthenticated) {
    ctx.NLSTUtf8 = true;
    AAuthenticated = settings_.Authenticate && settings_.Authenticate(AUsername, APassword);
    Log(std::string(AAuthenticated ? "[login OK] " : "[login FAILED] ") + platform::CutLogField(AUsername) + " @ " +
        ctx.PeerIP());
}

void FTPFileHandlers::FTPServer1AfterUserLogin(TFTPServerContext& ctx) {
    ctx.CurrentDir = "/";
    ctx.HomeDir = "/";
}

void FTPFileHandlers::FTPServer1ChangeDirectory(TFTPServerContext& ctx, std::string& VDirectory) {
    // The folder stays as the bytes the client named it by, whatever the connection's
    // encoding: names sent later are joined onto it, and the whole path is mapped once.
    // "..\\" is the engine's token for the parent.
    const std::string v = NormalizeVirtualPath(ctx.CurrentDir, VDirectory == "..\\" ? std::string("..") : VDirectory);
    struct stat st {};
    const int r = Root()->Stat(Beneath(ClientPath(ctx, v)), st);
    if (r == -EXDEV) throw EPathError(kPathOutsideRoot);
    if (r != 0 || !S_ISDIR(st.st_mode)) throw EPathError(kDirectoryDoesNotExist);
    VDirectory = v;
}

void FTPFileHandlers::FTPServer1ListDirectory(TFTPServerContext& ctx, const std::string& APath,
                                              TFTPListOutput& ADirectoryListing, const std::string& ACmd,
                                              const std::string&) {
    ctx.NLSTUtf8 = true;
    std::string vpath = NormalizeVirtualPath(ctx.CurrentDir, ClientPath(ctx, APath));
    // "*" and "?" in the last element select among the entries of its folder (NLST a/b/*);
    // the machine listings take names literally (RFC 3659).
    std::string pattern;
    const auto slash = vpath.find_last_of('/');
    const bool machine = ACmd == "MLST" || ACmd == "MLSD";
    if (!machine && HasWildcard(vpath.substr(slash + 1))) {
        pattern = vpath.substr(slash + 1);
        vpath = slash == 0 ? "/" : vpath.substr(0, slash);
    }
    const std::string rel = Beneath(vpath);
    const auto root = Root();
    struct stat st {};
    const int r = root->Stat(rel, st);
    if (r == -EXDEV) throw EPathError(kPathOutsideRoot);
    // The machine listings name any path, not only folders: a missing one is said as such.
    if (r != 0 && machine) ThrowErrno(-r);
    if (r != 0) throw EPathError(kDirectoryNotFound);
    // RFC 3659 7.2: MLSD of anything but a folder is a parameter error.
    if (ACmd == "MLSD" && !S_ISDIR(st.st_mode)) {
        throw EFTPReplyError(ReplyCode::kSyntaxParams, std::strerror(ENOTDIR));
    }
    // MLST describes the named object itself, a folder included (RFC 3659).
    if (!S_ISDIR(st.st_mode) || ACmd == "MLST") {
        AddItem(ADirectoryListing, vpath == "/" ? vpath : vpath.substr(vpath.find_last_of('/') + 1), st);
        return;
    }
    // The folder is opened beneath the root and read through its handle: what is listed is
    // that folder, whatever its path leads to a moment later.
    // Entries go to the listing as the folder is read: a large folder is never held twice.
    const bool mlsd = ACmd == "MLSD";
    const int lr = root->ForEachEntry(rel, [&](platform::BeneathEntry& e) {
        const std::string& name = e.name;
        if (!pattern.empty() && !platform::NameMatches(pattern, name)) return true;
        const struct stat& est = e.st;
        std::string target;
        if (S_ISLNK(est.st_mode)) {
            // Links that lead out of the root stay hidden; dangling ones inside are shown.
            struct stat tst {};
            const int sr = root->Stat(Join(rel, name), tst);
            if (sr != 0 && sr != -ENOENT) return true;
            // Machine listings show a link to a file as that file (clients copy it as one);
            // a link to a folder, or one that leads nowhere, stays a link.
            if (sr == 0 && mlsd && S_ISREG(tst.st_mode)) {
                AddItem(ADirectoryListing, name, tst);
                return true;
            }
            if (root->ReadLink(Join(rel, name), target) != 0) return true;
        }
        AddItem(ADirectoryListing, name, est, target);
        return true;
    });
    if (lr != 0) ThrowErrno(-lr);
}

void FTPFileHandlers::FTPServer1GetFileSize(TFTPServerContext& ctx, const std::string& AFilename,
                                            std::int64_t& VFileSize) {
    struct stat st {};
    const int r = Root()->Stat(Beneath(ClientPath(ctx, AFilename)), st);
    if (r != 0) ThrowErrno(-r);
    if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
    // A pipe or a device has no size a download could deliver.
    if (!S_ISREG(st.st_mode)) throw EPathError(kNotRegularFile);
    VFileSize = static_cast<std::int64_t>(st.st_size);
}

void FTPFileHandlers::FTPGetFileDate(TFTPServerContext& ctx, const std::string& AFilename, std::int64_t& VModifiedUtc) {
    struct stat st {};
    const int r = Root()->Stat(Beneath(ClientPath(ctx, AFilename)), st);
    if (r == -EXDEV) throw EPathError(kPathOutsideRoot);
    if (r != 0) throw EPathError(kFileNotFound);
    VModifiedUtc = static_cast<std::int64_t>(st.st_mtime);
}

void FTPFileHandlers::FTPSetModifiedTime(TFTPServerContext& ctx, const std::string& AFilename,
                                         std::int64_t AModifiedUtc) {
    const std::string v = ClientPath(ctx, AFilename);
    // The access time stays; only the modification time is the client's to set.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(AModifiedUtc), 0}};
    const int r = Root()->SetTimes(Beneath(v), times);
    if (r == -ENOENT) throw EPathError(kFileNotFound);
    if (r != 0) ThrowErrno(-r);
    Log("FTP MFMT ok: " + platform::CutLogField(mapper_.MapVirtualPath(v)));
}

void FTPFileHandlers::FTPServer1MakeDirectory(TFTPServerContext& ctx, std::string& VDirectory) {
    const std::string v = ClientPath(ctx, VDirectory);
    CheckNewName(v);
    const std::string rel = Beneath(v);
    // An existing folder is an error, so that a client knows it did not make it.
    struct stat existing {};
    if (Root()->Stat(rel, existing, false) == 0) ThrowErrno(EEXIST);
    // Every missing level is made, each beneath the root.
    for (std::size_t end = 0; end != std::string::npos;) {
        end = rel.find('/', end + 1);
        const std::string level = rel.substr(0, end);
        if (level.empty()) continue;
        const int r = Root()->MakeDir(level, 0755);
        if (r != 0 && r != -EEXIST) ThrowErrno(-r);
    }
    struct stat st {};
    const int r = Root()->Stat(rel, st);
    if (r != 0) ThrowErrno(-r);
    if (!S_ISDIR(st.st_mode)) ThrowErrno(EEXIST);
}

void FTPFileHandlers::FTPRemoveDir(TFTPServerContext& ctx, std::string& VDirectory) {
    const std::string v = ClientPath(ctx, VDirectory);
    const std::string local = mapper_.MapVirtualPath(v);
    // SECURITY: the shared root itself is never removed.
    if (mapper_.IsRoot(local)) throw EPathError(kRootFolderProtected);
    const std::string rel = Beneath(v);
    struct stat st {};
    const int r = Root()->Stat(rel, st, false);
    if (r == -EXDEV) throw EPathError(kPathOutsideRoot);
    if (r != 0 || !S_ISDIR(st.st_mode)) throw EPathError(kDirectoryNotFound);
    std::vector<platform::BeneathEntry> first;
    if (const int lr = Root()->ReadDir(rel, first, false, 1); lr != 0) ThrowErrno(-lr);
    if (!first.empty()) throw EPathError(kDirectoryNotEmpty);
    const int rr = Root()->RemoveDir(rel);
    if (rr == -ENOTEMPTY || rr == -EEXIST) throw EPathError(kDirectoryNotEmpty);
    if (rr != 0) ThrowErrno(-rr);
    Log("FTP RMD ok: " + platform::CutLogField(local));
}

void FTPFileHandlers::FTPDeleteFile(TFTPServerContext& ctx, const std::string& APathName) {
    const std::string v = ClientPath(ctx, APathName);
    // "name/" names a folder: a file of that name is not what was asked for.
    if (v.size() > 1 && platform::IsPathSeparator(v.back())) throw EPathError(kFileNotFound);
    std::string local;
    const std::string rel = EntryBeneath(v, local);
    struct stat st {};
    const int r = Root()->Stat(rel, st, false);
    if (r == -EXDEV) throw EPathError(kPathOutsideRoot);
    if (r != 0 || S_ISDIR(st.st_mode)) throw EPathError(kFileNotFound);
    {
        // A file being uploaded (here or over SFTP) is not removed under its writer.
        const platform::WriterCheck writers;
        const int fd = Root()->Open(rel, O_PATH | O_CLOEXEC, 0, false);
        const bool written = fd >= 0 && writers.Written(fd);
        if (fd >= 0) platform::CloseDescriptor(fd);
        if (written) throw std::runtime_error(kFileInUse);
        // A link is removed itself, never what it points to.
        const int u = Root()->Unlink(rel);
        if (u != 0) ThrowErrno(-u);
    }
    Log("FTP DELE ok: " + platform::CutLogField(local));
}

void FTPFileHandlers::FTPRenameFile(TFTPServerContext& ctx, const std::string& ARenameFromFile,
                                    const std::string& ARenameToFile) {
    // RNTO without RNFR has no source; it must not fall back to the root.
    if (ARenameFromFile.empty()) throw EPathError(kSourceNotFound);
    const std::string from_text = ClientPath(ctx, ARenameFromFile), to_text = ClientPath(ctx, ARenameToFile);
    CheckNewName(to_text);
    // The entries themselves are moved: a link is renamed as a link, wherever it leads.
    std::string from, to;
    const std::string from_rel = EntryBeneath(from_text, from), to_rel = EntryBeneath(to_text, to);
    // SECURITY: the root can be neither the thing moved nor replaced.
    if (mapper_.IsRoot(from) || mapper_.IsRoot(to) || from_rel.empty() || to_rel.empty()) {
        throw EPathError(kRootFolderProtected);
    }
    struct stat st {};
    const int r = Root()->Stat(from_rel, st, false);
    if (r == -EXDEV) throw EPathError(kPathOutsideRoot);
    if (r != 0) throw EPathError(kSourceNotFound);
    if (S_ISDIR(st.st_mode) && (to + "/").compare(0, from.size() + 1, from + "/") == 0) {
        throw EPathError(kMoveIntoItself);
    }
    // SECURITY: nor may a move up take along a link whose relative text then leads out.
    if (int err = 0; platform::MoveLeadsLinksOut(*Root(), from_rel, to_rel, err)) {
        if (err) ThrowErrno(-err);
        throw EPathError(kPathOutsideRoot);
    }
    // One system rename that refuses an existing target: nothing is half-moved on failure.
    const int m = Root()->Rename(from_rel, to_rel, false);
    if (m != 0) ThrowErrno(-m);
    Log("FTP RNFR/RNTO ok: " + platform::CutLogField(from) + " -> " + platform::CutLogField(to));
}

void FTPFileHandlers::FTPSetPermissions(TFTPServerContext& ctx, const std::string& APathName, unsigned AMode) {
    const std::string v = ClientPath(ctx, APathName);
    const std::string local = mapper_.MapVirtualPath(v);
    const int r = Root()->Chmod(Beneath(v), AMode & 0777u);
    if (r == -ENOENT) throw EPathError(kFileNotFound);
    if (r != 0) ThrowErrno(-r);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", AMode & 0777u);
    Log("FTP SITE CHMOD ok: " + platform::CutLogField(local) + " " + octal);
}

std::unique_ptr<Stream> FTPFileHandlers::OpenStream(const std::string& virtual_path, FileStream::Mode mode) const {
    // SECURITY: what is written is never reached through a link, so a link cannot make an
    // upload create or change a file elsewhere; reading follows links beneath the root only.
    const bool read = mode == FileStream::Mode::kRead;
    const int fd = Root()->Open(Beneath(virtual_path), FileStream::OpenFlags(mode), 0644, read);
    if (fd < 0) {
        if (mode == FileStream::Mode::kCreateNew && fd == -EEXIST) throw EFileExists(std::strerror(EEXIST));
        // Where the system keeps the sharing rule itself, a second writer is refused at the open.
        if (fd == -EBUSY) throw std::runtime_error(kFileInUse);
        ThrowErrno(-fd);
    }
    return std::make_unique<FileStream>(fd, mode, read ? nullptr : settings_.Writers);
}

void FTPFileHandlers::FTPServer1RetrieveFile(TFTPServerContext& ctx, const std::string& AFileName,
                                             std::unique_ptr<Stream>& VStream) {
    VStream = OpenStream(ClientPath(ctx, AFileName), FileStream::Mode::kRead);
}

void FTPFileHandlers::FTPServer1StoreFile(TFTPServerContext& ctx, const std::string& AFileName, bool AAppend,
                                          std::int64_t ARestartPos, bool ACreateNew, std::unique_ptr<Stream>& VStream) {
    using M = FileStream::Mode;
    const M mode = AAppend ? M::kAppend : ACreateNew ? M::kCreateNew : ARestartPos > 0 ? M::kResume : M::kTruncate;
    const std::string v = ClientPath(ctx, AFileName);
    CheckNewName(v);
    VStream = OpenStream(v, mode);
}

}  // namespace quay::ftp::vfs
