// The file-system side of the FTP service: the handlers behind the engine's events. They
// map every virtual path into the shared root, refuse what would leave it or damage it,
// and hand the engine file streams. The account check and the log are callbacks.
#pragma once

#include "ftp/server.h"
#include "ftp/vfs/file_stream.h"
#include "ftp/vfs/path_mapping.h"
#include "platform/beneath.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quay::ftp::vfs {

struct FileHandlerSettings {
    std::string RootDirectory;  // the shared folder
    std::string DiagLogFolder;  // the log folder, for "diag-path.log"; empty: no diagnostics
    // Checks a login; may throw (the engine then answers 503 with the text).
    std::function<bool(const std::string& user, const std::string& password)> Authenticate;
    // One line for the FTP activity log.
    std::function<void(const std::string& line)> LogFTP;
    // Files open for upload. Handlers that replace earlier ones of the same service get the
    // same list, so an upload still running keeps its file to itself; empty: a list of their own.
    std::shared_ptr<OpenWriters> Writers;
};

class FTPFileHandlers {
public:
    explicit FTPFileHandlers(FileHandlerSettings settings);

    // Assigns every event of the engine to the handlers below.
    void Attach(TFTPServer& server);

    const PathMapper& Mapper() const { return mapper_; }

    void FTPServer1UserLogin(TFTPServerContext& ctx, const std::string& AUsername, const std::string& APassword,
                             bool& AAuthenticated);
    void FTPServer1AfterUserLogin(TFTPServerContext& ctx);
    void FTPServer1ChangeDirectory(TFTPServerContext& ctx, std::string& VDirectory);
    void FTPServer1ListDirectory(TFTPServerContext& ctx, const std::string& APath, TFTPListOutput& ADirectoryListing,
                                 const std::string& ACmd, const std::string& ASwitches);
    void FTPServer1GetFileSize(TFTPServerContext& ctx, const std::string& AFilename, std::int64_t& VFileSize);
    void FTPGetFileDate(TFTPServerContext& ctx, const std::string& AFilename, std::int64_t& VModifiedUtc);
    void FTPSetModifiedTime(TFTPServerContext& ctx, const std::string& AFilename, std::int64_t AModifiedUtc);
    void FTPServer1MakeDirectory(TFTPServerContext& ctx, std::string& VDirectory);
    void FTPRemoveDir(TFTPServerContext& ctx, std::string& VDirectory);
    void FTPDeleteFile(TFTPServerContext& ctx, const std::string& APathName);
    void FTPRenameFile(TFTPServerContext& ctx, const std::string& ARenameFromFile, const std::string& ARenameToFile);
    void FTPSetPermissions(TFTPServerContext& ctx, const std::string& APathName, unsigned AMode);
    void FTPServer1RetrieveFile(TFTPServerContext& ctx, const std::string& AFileName, std::unique_ptr<Stream>& VStream);
    void FTPServer1StoreFile(TFTPServerContext& ctx, const std::string& AFileName, bool AAppend,
                             std::int64_t ARestartPos, bool ACreateNew, std::unique_ptr<Stream>& VStream);

    // The virtual path a command named (the bytes the client sent) as a name of the file
    // system: unchanged where names are bytes; where names are Unicode, bytes that are not
    // UTF-8 are read one character per byte from an 8-bit connection and refused (553) from
    // a UTF-8 one.
    static std::string ClientPath(const TFTPServerContext& ctx, const std::string& path);

private:
    void Log(const std::string& line) const;
    // The path beneath the root of a virtual path, after the text check (which refuses and
    // notes what plainly leaves the root).
    std::string Beneath(const std::string& virtual_path) const;
    // The same for an operation on an entry itself (delete, rename): its folder is checked
    // and a link as the last element is not followed, so a link that leads out of the root
    // can still be removed or renamed (never its target). `local` receives the local path.
    std::string EntryBeneath(const std::string& virtual_path, std::string& local) const;
    std::unique_ptr<Stream> OpenStream(const std::string& virtual_path, FileStream::Mode mode) const;

    FileHandlerSettings settings_;
    PathMapper mapper_;
    // Every file operation is resolved beneath the root's descriptor. The folder is looked at
    // again before each use: deleted and made again, or moved away, the descriptor would hold
    // a folder that is no longer the one shared.
    std::shared_ptr<const platform::BeneathRoot> Root() const;
    mutable std::mutex root_mutex_;
    mutable std::shared_ptr<const platform::BeneathRoot> root_;
    mutable std::string root_path_;  // the descriptor's real path when it was opened
    mutable bool root_missing_ = false;
};

}  // namespace quay::ftp::vfs
