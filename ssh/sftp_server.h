// The SFTP server component: its file operations (each replaceable by an event), the
// per-session handle table and the handle budgets. The protocol handler that runs one
// session is in sftp_handler.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_share.h"
#include "ssh/sftp_types.h"

namespace quay::ssh {

// An open file of a session.
struct TSFTPFileHandle {
    std::intptr_t Handle = -1;  // the OS file descriptor
    std::string FileName;       // full local name
    bool Append = false;
    bool TextMode = false;
    bool Positioned = false;
    bool DeleteOnClose = false;
    int ParentFd = -1;           // the folder the file was opened in, held for DeleteOnClose
    std::string Leaf;            // the file's name in that folder
    platform::SharedOpen Share;  // what this opening allows other openings of the file
};

// A directory listing in progress.
struct TSFTPSearchRec {
    void* Search = nullptr;  // the OS directory stream
    std::string Path;        // full local path of the directory
    bool First = true;
};

// The open handles of one session. Identifiers count up from 1 and are never reused; on
// the wire a handle is the identifier as 8 little-endian bytes.
class TSFTPHandleInfoList {
public:
    struct Entry {
        std::uint64_t Id = 0;
        bool IsDirectory = false;
        std::unique_ptr<TSFTPFileHandle> File;
        std::unique_ptr<TSFTPSearchRec> Dir;
    };
    // Adds an object; returns its wire handle. Full tables are the caller's check.
    std::string Add(std::unique_ptr<TSFTPFileHandle> file);
    std::string Add(std::unique_ptr<TSFTPSearchRec> dir);
    Entry* Find(std::string_view wire_handle);
    std::unique_ptr<Entry> Remove(std::string_view wire_handle);
    std::unique_ptr<Entry> TakeFirst();
    std::size_t Count() const { return entries_.size(); }

private:
    std::string AddEntry(std::unique_ptr<Entry> e);
    std::vector<std::unique_ptr<Entry>> entries_;
    std::uint64_t next_id_ = 1;
};

// Open mode derived from a request (versions 5 and 6 numbering; older pflags map onto it).
enum SFTPOpenMode : std::uint32_t {
    omCreateNew = 0,
    omCreateOrTruncate = 1,
    omOpenExisting = 2,
    omOpenOrCreate = 3,
    omTruncateExisting = 4,
};

// What OPEN asks for once decoded from either request layout.
struct SFTPOpenRequest {
    std::string Path;
    SFTPOpenMode Mode = omOpenExisting;
    std::uint32_t Access = 0;         // ACE4 mask bits
    std::uint32_t OpenFlags = 0;      // APPEND_DATA 0x8, APPEND_DATA_ATOMIC 0x10, TEXT_MODE 0x20,
                                      // NOFOLLOW 0x400, DELETE_ON_CLOSE 0x800
    std::uint32_t BlockFlags = 0;     // BLOCK_READ 0x40 .. BLOCK_ADVISORY 0x200
    std::uint32_t CreateMode = 0666;  // permission bits of a file the open creates
};

// RENAME flag beyond the protocol's own, for posix-rename@openssh.com: whatever is at the
// target is replaced, as rename(2) does.
constexpr std::uint32_t kRenamePosix = 0x100;

// File-system figures of statvfs@openssh.com and fstatvfs@openssh.com, in reply order.
struct SFTPFileSystemInfo {
    std::uint64_t BlockSize = 0, FragmentSize = 0, Blocks = 0, FreeBlocks = 0, AvailableBlocks = 0, Files = 0,
                  FreeFiles = 0, AvailableFiles = 0, Id = 0, Flags = 0, NameMax = 0;
};

// REALPATH controls of version 6.
enum SFTPRealPathControl : std::uint8_t { rpNoCheck = 1, rpStatIf = 2, rpStatAlways = 3 };

class TSFTPServer;
template <class... A>
using SFTPEvent = std::function<void(TSFTPServer&, TSFTPSessionInfo&, A..., TSFTPError&)>;

class TSFTPServer {
public:
    std::string DefaultRootPath;  // home of sessions whose user has none of its own
    bool UseUnicode = true;

    // Each event, when set, replaces the default operation of the same name.
    SFTPEvent<const std::string&, std::string&> OnGetFullPath;
    SFTPEvent<> OnOpen;
    std::function<void(TSFTPServer&, TSFTPSessionInfo&)> OnClose;
    SFTPEvent<const SFTPOpenRequest&, std::unique_ptr<TSFTPFileHandle>&> OnOpenFile;
    SFTPEvent<TSFTPFileHandle*, TSFTPSearchRec*> OnCloseFile;
    SFTPEvent<TSFTPFileHandle&, std::uint64_t, std::uint32_t, std::string&> OnReadFile;
    SFTPEvent<TSFTPFileHandle&, std::uint64_t, std::string_view> OnWriteFile;
    SFTPEvent<const std::string&> OnRemoveFile;
    SFTPEvent<const std::string&, const std::string&, std::uint32_t> OnRenameFile;
    SFTPEvent<const std::string&, const TSFTPFileAttributes&> OnMakeDirectory;
    SFTPEvent<const std::string&> OnRemoveDirectory;
    SFTPEvent<const std::string&, std::unique_ptr<TSFTPSearchRec>&> OnOpenDirectory;
    SFTPEvent<TSFTPSearchRec&, TSFTPFileInfo&> OnReadDirectory;
    SFTPEvent<const std::string&, bool, TSFTPFileAttributes&> OnRetrieveAttributes;
    SFTPEvent<TSFTPFileHandle&, TSFTPFileAttributes&> OnRetrieveAttributesByHandle;
    SFTPEvent<const std::string&, const TSFTPFileAttributes&> OnSetAttributes;
    SFTPEvent<TSFTPFileHandle&, const TSFTPFileAttributes&> OnSetAttributesByHandle;
    SFTPEvent<const std::string&, std::string&> OnReadSymbolicLink;
    SFTPEvent<const std::string&, const std::string&, bool> OnCreateLink;
    SFTPEvent<const std::string&, const std::vector<std::string>&, SFTPRealPathControl, std::string&, TSFTPFileType&>
        OnGetAbsolutePath;
    SFTPEvent<TSFTPFileHandle*, std::uint64_t, std::uint64_t, std::uint32_t> OnBlockFile;
    SFTPEvent<TSFTPFileHandle*, std::uint64_t, std::uint64_t> OnUnBlockFile;

    // The operations as the handler calls them: the event when set, else the default. The
    // record is preset to erFailure, and an exception becomes erFailure with its text.
    void GetFullPath(TSFTPSessionInfo& s, const std::string& path, std::string& full, TSFTPError& e);
    void OpenFile(TSFTPSessionInfo& s, const SFTPOpenRequest& rq, std::unique_ptr<TSFTPFileHandle>& out, TSFTPError& e);
    void CloseFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, TSFTPSearchRec* d, TSFTPError& e);
    void ReadFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, std::uint64_t off, std::uint32_t len, std::string& data,
                  TSFTPError& e);
    void WriteFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, std::uint64_t off, std::string_view data, TSFTPError& e);
    void RemoveFile(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e);
    void RenameFile(TSFTPSessionInfo& s, const std::string& from, const std::string& to, std::uint32_t flags,
                    TSFTPError& e);
    void MakeDirectory(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a, TSFTPError& e);
    void RemoveDirectory(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e);
    void OpenDirectory(TSFTPSessionInfo& s, const std::string& path, std::unique_ptr<TSFTPSearchRec>& out,
                       TSFTPError& e);
    void ReadDirectory(TSFTPSessionInfo& s, TSFTPSearchRec& d, TSFTPFileInfo& out, TSFTPError& e);
    void RetrieveAttributes(TSFTPSessionInfo& s, const std::string& path, bool follow, TSFTPFileAttributes& a,
                            TSFTPError& e);
    void RetrieveAttributesByHandle(TSFTPSessionInfo& s, TSFTPFileHandle& f, TSFTPFileAttributes& a, TSFTPError& e);
    void SetAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a, TSFTPError& e);
    void SetAttributesByHandle(TSFTPSessionInfo& s, TSFTPFileHandle& f, const TSFTPFileAttributes& a, TSFTPError& e);
    void ReadSymbolicLink(TSFTPSessionInfo& s, const std::string& path, std::string& target, TSFTPError& e);
    void CreateLink(TSFTPSessionInfo& s, const std::string& link, const std::string& target, bool symbolic,
                    TSFTPError& e);
    void GetAbsolutePath(TSFTPSessionInfo& s, const std::string& path, const std::vector<std::string>& compose,
                         SFTPRealPathControl control, std::string& out, TSFTPFileType& type, TSFTPError& e);
    void BlockFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, std::uint64_t off, std::uint64_t len, std::uint32_t mask,
                   TSFTPError& e);
    // The OpenSSH extensions: the file system of a path (or of an open file when `f` is set),
    // flushing an open file, and SETSTAT that does not follow a final link.
    void FileSystemInfo(TSFTPSessionInfo& s, const std::string& path, TSFTPFileHandle* f, SFTPFileSystemInfo& out,
                        TSFTPError& e);
    void SyncFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, TSFTPError& e);
    void SetLinkAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a, TSFTPError& e);
    void UnBlockFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, std::uint64_t off, std::uint64_t len, TSFTPError& e);

    // The default operations on the local file system. Paths are client paths; each maps
    // them under the session's home and keeps the result there.
    void DefaultGetFullPath(TSFTPSessionInfo& s, const std::string& path, std::string& full, TSFTPError& e);
    void DefaultOpenFile(TSFTPSessionInfo& s, const SFTPOpenRequest& rq, std::unique_ptr<TSFTPFileHandle>& out,
                         TSFTPError& e);
    void DefaultCloseFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, TSFTPSearchRec* d, TSFTPError& e);
    void DefaultReadFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, std::uint64_t off, std::uint32_t len,
                         std::string& data, TSFTPError& e);
    void DefaultWriteFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, std::uint64_t off, std::string_view data,
                          TSFTPError& e);
    void DefaultRemoveFile(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e);
    void DefaultRenameFile(TSFTPSessionInfo& s, const std::string& from, const std::string& to, std::uint32_t flags,
                           TSFTPError& e);
    void DefaultMakeDirectory(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                              TSFTPError& e);
    void DefaultRemoveDirectory(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e);
    void DefaultOpenDirectory(TSFTPSessionInfo& s, const std::string& path, std::unique_ptr<TSFTPSearchRec>& out,
                              TSFTPError& e);
    void DefaultReadDirectory(TSFTPSessionInfo& s, TSFTPSearchRec& d, TSFTPFileInfo& out, TSFTPError& e);
    void DefaultRetrieveAttributes(TSFTPSessionInfo& s, const std::string& path, bool follow, TSFTPFileAttributes& a,
                                   TSFTPError& e);
    void DefaultRetrieveAttributesByHandle(TSFTPSessionInfo& s, TSFTPFileHandle& f, TSFTPFileAttributes& a,
                                           TSFTPError& e);
    void DefaultSetAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                              TSFTPError& e);
    void DefaultSetAttributesByHandle(TSFTPSessionInfo& s, TSFTPFileHandle& f, const TSFTPFileAttributes& a,
                                      TSFTPError& e);
    void DefaultReadSymbolicLink(TSFTPSessionInfo& s, const std::string& path, std::string& target, TSFTPError& e);
    void DefaultCreateLink(TSFTPSessionInfo& s, const std::string& link, const std::string& target, bool symbolic,
                           TSFTPError& e);
    void DefaultGetAbsolutePath(TSFTPSessionInfo& s, const std::string& path, const std::vector<std::string>& compose,
                                SFTPRealPathControl control, std::string& out, TSFTPFileType& type, TSFTPError& e);
    void DefaultFileSystemInfo(TSFTPSessionInfo& s, const std::string& path, TSFTPFileHandle* f,
                               SFTPFileSystemInfo& out, TSFTPError& e);
    void DefaultSyncFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, TSFTPError& e);
    void DefaultSetLinkAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                                  TSFTPError& e);
    void DefaultBlockFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, std::uint64_t off, std::uint64_t len,
                          std::uint32_t mask, TSFTPError& e);
    void DefaultUnBlockFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, std::uint64_t off, std::uint64_t len,
                            TSFTPError& e);
};

// SECURITY: descriptors held by SFTP handles, counted for each connection (over all its
// channels) and for the whole process, so that clients cannot take the descriptors the
// listener and the other sessions need.

class SFTPHandleBudget {
public:
    explicit SFTPHandleBudget(std::size_t limit) : limit_(limit) {}
    bool Take();
    void Give();
    std::size_t Used() const { return used_; }
    // The cap of one connection, derived from the process's descriptor limit.
    static std::size_t ConnectionLimit();
    // The budget every connection of the process draws from; a reserve stays outside it.
    static SFTPHandleBudget& Process();
    // The budget all connections of one account, or of one source address, share: one of
    // them cannot take the handles every other user needs. Made on first use; it goes with
    // the last session that holds it.
    static std::shared_ptr<SFTPHandleBudget> ForAccount(const std::string& user);
    static std::shared_ptr<SFTPHandleBudget> ForAddress(const std::string& address);
    // The cap of each of those.
    static std::size_t SharedLimit();

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace quay::ssh
