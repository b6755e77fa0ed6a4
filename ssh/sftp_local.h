// What the SFTP server's default file operations share between the systems: error codes,
// the session's home and the confinement of paths beneath it, link texts. Internal to ssh/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/beneath.h"
#include "platform/file_share.h"
#include "ssh/sftp_server.h"

namespace quay::ssh::local {

inline constexpr std::uint32_t kAceReadData = 0x1, kAceWriteData = 0x2, kAceAppendData = 0x4;
inline constexpr std::uint32_t kOpenAppendData = 0x8, kOpenAppendAtomic = 0x10, kOpenTextMode = 0x20,
                               kOpenNoFollow = 0x400, kOpenDeleteOnClose = 0x800;
inline constexpr std::uint32_t kBlockRead = 0x40, kBlockWrite = 0x80;
inline constexpr std::uint32_t kAclControlPresent = 0x2;

// Per system: the system's text for an error number, and the status code of the errors
// only that system has.
std::string SystemMessage(int err);
TSFTPErrorCode SystemCodeOf(int err);

// The status code of a system error, as the drafts pair them; the handler narrows codes a
// session's version lacks.
TSFTPErrorCode CodeOf(int err);
void NotAllowed(TSFTPError& e);
void Fail(TSFTPError& e, int err);
// A result of the beneath-the-root calls: descriptor or 0, else -errno.
bool Failed(int rc, TSFTPError& e);

// The answer to an operation on a file that another session holds against it.
inline constexpr const char* kFileInUse = "The file is in use by another session";

// Owns a descriptor; closes it unless released.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd);

private:
    int fd_;
};

// The session's home, held open for the life of the session.
const platform::BeneathRoot* Home(TSFTPSessionInfo& s, TSFTPError& e);
// A client path as a path relative to the home ("" for the home itself); the mapping may
// be the application's. Sets the error record when refused.
bool Relative(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path, std::string& rel, TSFTPError& e);
// Home and relative path together, for the operations.
const platform::BeneathRoot* Locate(TSFTPServer& srv, TSFTPSessionInfo& s, const std::string& path, std::string& rel,
                                    TSFTPError& e);
std::vector<std::string> Elements(std::string_view rel);
std::string Join(const std::vector<std::string>& elements);
// Where the folder open on `fd` lies under the home, as elements; false when it is not
// under the home at all.
bool FolderUnderHome(const platform::BeneathRoot& home, int fd, std::vector<std::string>& out);
std::string BaseName(const std::string& p);
// Relative link text from the folder `from` to `to`, both as elements under the home.
std::string RelativeLink(const std::vector<std::string>& from, const std::vector<std::string>& to);
// True when link text, read from a link in the folder `folder` (elements under the home),
// stays under the home as text: relative, and never climbing above the home.
bool LinkTextStaysInside(const std::vector<std::string>& folder, std::string_view text);
// The real place of `elements` under the home: its deepest existing part resolved through
// every link, the rest appended. False (refused) when the existing part leads out.
bool ResolveUnderHome(const platform::BeneathRoot& home, const std::vector<std::string>& elements,
                      std::vector<std::string>& out, TSFTPError& e);

// True, with the error set, when the entry at `rel` itself (a link is not followed) is a file
// that an opening of another session (SFTP or FTP) writes. Hold `writers` over this check
// and the truncation, replacement or removal that follows it.
bool WrittenElsewhere(const platform::BeneathRoot& home, const std::string& rel, const platform::WriterCheck& writers,
                      const TSFTPSessionInfo& s, TSFTPError& e);

// The text to store for a symbolic link at `rel` that a client wants to point at `target`.
// It is computed from the folder the link really goes into (after every link on the way,
// held open in `folder`, lying at `at` under the home, the link's own name in `leaf`), not
// from the client's view of the path, and names the place the target really is, so it does
// not pass through links that could later be changed to lead elsewhere. False, with the
// error set, when the link or its target would lie outside the home.
bool PlanSymlink(const platform::BeneathRoot& home, const std::string& rel, const std::string& target, OwnedFd& folder,
                 std::string& leaf, std::vector<std::string>& at, std::string& stored, TSFTPError& e);

// Per system: one read or write of at most `size` bytes of the file open on `handle`, at
// `off`, or at the file's own position when `at_position`. The bytes moved (0 at the end),
// or -1 with `err` set to an errno value.
long long TransferOnce(std::intptr_t handle, bool writing, bool at_position, std::uint64_t off, char* p,
                       std::size_t size, int& err);
// Per system: moves the file's own position to its start or its end; 0, else an errno value.
int SeekFile(std::intptr_t handle, bool to_end);

// What an OPEN request asks of the system: access and creation as open flags (the caller adds
// its system's own), whether the file is cut to zero once open, and the sharing rule. False,
// with the error set, for an unknown creation mode.
struct OpenIntent {
    int flags = 0;
    bool truncate = false;
    platform::ShareMode share;
};
bool OpenIntentOf(const SFTPOpenRequest& rq, OpenIntent& out, TSFTPError& e);

// The access and modification times of a block as SetTimes wants them; a time the block
// lacks stays as it is.
struct Times {
    explicit Times(const TSFTPFileAttributes& a);
    timespec ts[2];
};

}  // namespace quay::ssh::local
