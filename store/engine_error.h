// The error of the storage and of the SSH engine: a code plus the message the operator or
// the peer sees. Shared by store/ and ssh/, so it depends on nothing else.
#pragma once

#include <stdexcept>
#include <string>

namespace quay::store {

enum class TEngineErrorCode {
    // storage
    seWrongDataFormat,
    seObjectNotFound,
    seNullName,
    seStorageNoSet,
    seChangingReadOnlyStorage,
    seKeyNotReady,
    seCipherNotSupported,
    seKeyAuthNotSupported,
    // a storage that has a master password which was not entered: no writes, no logins
    seStorageLocked,
    // storage lists and items: names and item state
    seObjectNameMissing,
    seObjectNameDuplicated,
    seObjectNameInvalid,
    seObjectNotFoundByName,
    seObjectExists,
    seItemNotReady,
    seWrongItemClass,
    // SSH engine
    seServerOpened,
    seBadKeyAlgorithm,
    seHostKeysNotFound,
    seInternalError,
    seChannelNotDefined,
    seUnexpectedPacketType,
    seUnexpectedPacket,
    seAuthenticationFailed,
    seHostKeyNotVerifed,
};

class EEngineError : public std::runtime_error {
public:
    EEngineError(TEngineErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    TEngineErrorCode Code() const { return code_; }

private:
    TEngineErrorCode code_;
};

// The fixed texts of the codes that always carry the same message.
inline const char* EngineErrorText(TEngineErrorCode code) {
    switch (code) {
        case TEngineErrorCode::seWrongDataFormat: return "Wrong data format";
        case TEngineErrorCode::seObjectNotFound: return "Object not found";
        case TEngineErrorCode::seNullName: return "Name cannot be empty";
        case TEngineErrorCode::seStorageNoSet: return "Storage is no set";
        case TEngineErrorCode::seChangingReadOnlyStorage: return "Cannot change read-only storage";
        case TEngineErrorCode::seKeyNotReady: return "Key is not ready";
        case TEngineErrorCode::seCipherNotSupported: return "This cipher algorithm is not supported";
        case TEngineErrorCode::seKeyAuthNotSupported: return "Public key authentication is not permitted for this user";
        case TEngineErrorCode::seStorageLocked: return "The storage is locked: its master password was not entered";
        case TEngineErrorCode::seObjectNameMissing: return "Object name missing";
        case TEngineErrorCode::seObjectNameDuplicated: return "Object name is duplicated";
        case TEngineErrorCode::seObjectNameInvalid: return "Object name is not a valid file name";
        case TEngineErrorCode::seServerOpened: return "Changing an option is not allowed when the server is open";
        case TEngineErrorCode::seHostKeysNotFound: return "Host keys not found";
        case TEngineErrorCode::seInternalError: return "Internal Error";
        case TEngineErrorCode::seChannelNotDefined: return "SSH channel is not defined";
        case TEngineErrorCode::seUnexpectedPacketType: return "Protocol error: unexpected packet type";
        case TEngineErrorCode::seUnexpectedPacket: return "Protocol error: unexpected packet";
        case TEngineErrorCode::seAuthenticationFailed: return "Authentication failed ";
        case TEngineErrorCode::seHostKeyNotVerifed: return "Host key not verified";
        default: return "";  // the message is formatted where the error is raised
    }
}

[[noreturn]] inline void RaiseEngineError(TEngineErrorCode code) { throw EEngineError(code, EngineErrorText(code)); }

}  // namespace quay::store
