// Shared types of the SFTP server: status codes, file attributes and their wire flags,
// the error record every operation fills, and the per-session information.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quay::platform {
class BeneathRoot;
}

namespace quay::ssh {

// SFTP message numbers (the file transfer drafts, versions 3 to 6).
enum class SFTPPacketType : std::uint8_t {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    LStat = 7,
    FStat = 8,
    SetStat = 9,
    FSetStat = 10,
    OpenDir = 11,
    ReadDir = 12,
    Remove = 13,
    MkDir = 14,
    RmDir = 15,
    RealPath = 16,
    Stat = 17,
    Rename = 18,
    ReadLink = 19,
    SymLink = 20,
    Link = 21,
    Block = 22,
    UnBlock = 23,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

// Status codes; the ordinal is the number on the wire.
enum TSFTPErrorCode : std::uint32_t {
    erOk,
    erEof,
    erNoSuchFile,
    erPermissionDenied,
    erFailure,
    erBadMessage,
    erNoConnection,
    erConnectionLost,
    erOpUnsupported,
    erInvalidHandle,
    erNoSuchPath,
    erFileAlreadyExists,
    erWriteProtect,
    erNoMedia,
    erNoSpaceOnFilesystem,
    erQuotaExceeded,
    erUnknownPrincipal,
    erLockConflict,
    erDirNotEmpty,
    erNotADirectory,
    erInvalidFilename,
    erLinkLoop,
    erCannotDelete,
    erInvalidParameter,
    erFileIsADirectory,
    erByteRangeLockConflict,
    erByteRangeLockRefused,
    erDeletePending,
    erFileCorrupt,
    erOwnerInvalid,
    erGroupInvalid,
};

// The text sent when an operation gave no message of its own.
const char* DefaultStatusMessage(std::uint32_t code);

// What an operation reports: a code and an optional message.
struct TSFTPError {
    TSFTPErrorCode Code = erFailure;
    std::string Message;
    void Set(TSFTPErrorCode code, std::string message = {}) {
        Code = code;
        Message = std::move(message);
    }
    bool Ok() const { return Code == erOk; }
};

// A failure that ends the SFTP session without a reply (malformed input, a channel that
// went away). The text is reported through the channel-error event.
class ESFTPSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The session's stream took no more replies: nothing more can be sent on it.
class ESFTPSendError : public ESFTPSessionError {
public:
    using ESFTPSessionError::ESFTPSessionError;
};

enum TSFTPFileType : std::uint8_t {
    ftFile = 1,
    ftDirectory,
    ftSymlink,
    ftSpecial,
    ftUnknown,
    ftSocket,
    ftCharDevice,
    ftBlockDevice,
    ftFifo,
};

enum TSFTPAttribute : std::uint32_t {
    aSize,
    aAllocationSize,
    aOwnerGroup,
    aPermissions,
    aAccessTime,
    aCreateTime,
    aModifyTime,
    aChangeAttrTime,
    aSubsecondTimes,
    aAcl,
    aAttrs,
    aTextHint,
    aMimeType,
    aLinkCount,
    aUntranslatedName,
    aExtended,
};

// Attribute bits of versions 5 and 6.
enum TSFTPFileAttr : std::uint32_t {
    faReadonly = 0x1,
    faSystem = 0x2,
    faHidden = 0x4,
    faCaseInsensitive = 0x8,
    faArchive = 0x10,
    faEncrypted = 0x20,
    faCompressed = 0x40,
    faSparse = 0x80,
    faAppendOnly = 0x100,
    faImmutable = 0x200,
    faSync = 0x400,
    faTranslationError = 0x800,
};

// Attribute-block flags on the wire.
namespace attr_flag {
inline constexpr std::uint32_t kSize = 0x1, kUidGid = 0x2, kPermissions = 0x4, kAcModTime = 0x8, kAccessTime = 0x8,
                               kCreateTime = 0x10, kModifyTime = 0x20, kAcl = 0x40, kOwnerGroup = 0x80,
                               kSubsecondTimes = 0x100, kBits = 0x200, kAllocationSize = 0x400, kTextHint = 0x800,
                               kMimeType = 0x1000, kLinkCount = 0x2000, kUntranslatedName = 0x4000, kCTime = 0x8000,
                               kExtended = 0x80000000u;
}  // namespace attr_flag

// A time on the wire: seconds since 1970-01-01 00:00 UTC and nanoseconds.
struct SFTPTime {
    std::int64_t Seconds = 0;
    std::uint32_t Nanoseconds = 0;
    bool operator==(const SFTPTime&) const = default;
};

struct SFTPAce {
    std::uint32_t Type = 0, Flags = 0, Mask = 0;
    std::string Who;
    bool operator==(const SFTPAce&) const = default;
};

struct TSFTPFileAttributes {
    std::uint32_t Valid = 0;  // one bit per TSFTPAttribute
    TSFTPFileType FileType = ftUnknown;
    std::uint64_t Size = 0, AllocationSize = 0;
    std::string Owner, Group;
    std::uint32_t Uid = 0, Gid = 0;
    std::uint32_t Permissions = 0;
    SFTPTime AccessTime, CreateTime, ModifyTime, ChangeAttrTime;
    std::uint32_t AclFlags = 0;
    std::vector<SFTPAce> Aces;
    std::uint32_t Attrs = 0;       // TSFTPFileAttr bits
    std::uint32_t AttrsValid = 0;  // version 6 valid-bits field as received
    std::uint8_t TextHint = 0;
    std::string MimeType;
    std::uint32_t LinkCount = 0;
    std::string UntranslatedName;
    std::vector<std::pair<std::string, std::string>> Extended;

    bool Has(TSFTPAttribute a) const { return (Valid >> a) & 1u; }
    void Include(TSFTPAttribute a) { Valid |= 1u << a; }
    void Exclude(TSFTPAttribute a) { Valid &= ~(1u << a); }
    bool Empty() const { return Valid == 0; }
};

// One directory entry of a NAME reply.
struct TSFTPFileInfo {
    std::string FileName;
    std::string LongName;
    TSFTPFileAttributes Attributes;
};

// What a session's operations know of their session.
struct TSFTPSessionInfo {
    std::string User;      // the authenticated user of the SSH connection
    std::string HomePath;  // local folder the session is confined to, no trailing "/"
    bool UseUnicode = true;
    std::uint32_t Version = 0;
    std::string EOL = "\r\n";
    // Before version 6, take SYMLINK's fields as (target, link), the order most clients send.
    bool SwapSymlinkArguments = false;
    void* Data = nullptr;  // for the application's own use
    // The home held open, through which the default operations resolve every path.
    std::shared_ptr<const platform::BeneathRoot> Root;
};

}  // namespace quay::ssh
