// Errors of the SSH engine: a code and the message text a client or the application sees.
// Every failure of the transport, key exchange and authentication is one of these.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "store/engine_error.h"

namespace quay::ssh {

// The codes shared with the storage (server component, authentication).
using store::TEngineErrorCode;

// Finer codes of transport failures, which the shared enumeration does not distinguish.
enum class SshErrorCode {
    seNone,
    seInvalidVersionFormat,
    seIncompatibleVersion,
    seInvalidPacketSize,
    seInvalidPaddingLength,
    seInvalidMac,
    seDecompressionFailed,
    seDisconnectedByPeer,
    seNoPacketReceived,
    seInvalidMessage,
    seEndOfData,
    seKexNegotiation,
    seHostKeyNegotiation,
    seCipherNegotiation,
    seMacNegotiation,
    seCompressionNegotiation,
    seKexOutOfRange,
    seIllegalKeyShare,
    seTimeout,
    seSocketError,
};

// The engine's error is the storage's EEngineError, so the application catches one type;
// transport failures carry seInternalError there and their own code as the detail.
class EEngineError : public store::EEngineError {
public:
    EEngineError(TEngineErrorCode code, const std::string& message) : store::EEngineError(code, message) {}
    EEngineError(SshErrorCode detail, const std::string& message)
        : store::EEngineError(TEngineErrorCode::seInternalError, message), detail_(detail) {}
    SshErrorCode Detail() const { return detail_; }

private:
    SshErrorCode detail_ = SshErrorCode::seNone;
};

// The engine's fixed texts.
namespace msg {
inline constexpr const char* kServerOpened = "Changing an option is not allowed when the server is open";
inline constexpr const char* kStorageNoSet = "Storage is no set";
inline constexpr const char* kBadKeyAlgorithm = "Algorithm of key %s is not %s";
inline constexpr const char* kHostKeysNotFound = "Host keys not found";
inline constexpr const char* kInternalError = "Internal Error";
inline constexpr const char* kChannelNotDefined = "SSH channel is not defined";
inline constexpr const char* kUnexpectedPacketType = "Protocol error: unexpected packet type";
inline constexpr const char* kUnexpectedPacket = "Protocol error: unexpected packet";
inline constexpr const char* kAuthenticationFailed = "Authentication failed ";
inline constexpr const char* kHostKeyNotVerified = "Host key not verified";
inline constexpr const char* kInvalidVersionFormat = "Format of server version is invalid (%s)";
inline constexpr const char* kIncompatibleVersion = "The protocol version of server is not compatible for SSH%d";
inline constexpr const char* kInvalidPacketSize = "Packet size %d is invalid";
inline constexpr const char* kInvalidPadding = "Padding length %d is invalid";
inline constexpr const char* kInvalidMac = "The computed hash verification does not correspond to the recieved";
inline constexpr const char* kDecompressionFailed = "Decompressed packet is too large";
inline constexpr const char* kDisconnectedByPeer = "Connection was closed by the other side with message: \r\n%s";
inline constexpr const char* kNoPacket = "Cannot authenticate - no packet received";
inline constexpr const char* kInvalidMessage = "Protocol error: message is invalid";
inline constexpr const char* kEndOfData = "Unexpected end of data packet";
inline constexpr const char* kKexNegotiation = "Invalid signature algorithm";
inline constexpr const char* kHostKeyNegotiation = "The negotiation of host key algorithm is failed";
inline constexpr const char* kCipherNegotiation = "The negotiation of encryption algorithm is failed";
inline constexpr const char* kMacNegotiation = "The negotiation of mac algorithm is failed";
inline constexpr const char* kCompressionNegotiation = "The negotiation of compression algorithm is failed";
inline constexpr const char* kKexListEmpty = "The negotiation of key exchange algorithm is failed";
inline constexpr const char* kKexOutOfRange = "Client kex \"e\" is out of range";
inline constexpr const char* kIllegalKeyShare = "Illegal Key Share parameters were received in the ServerHello message";
inline constexpr const char* kHandshakeTimeout = "Handshake time-out expired";
}  // namespace msg

// Replaces each "%s"/"%d" of a fixed text with the next argument, in order.
std::string FormatErrorText(const char* text, std::initializer_list<std::string> args);

[[noreturn]] inline void Fail(TEngineErrorCode code, const std::string& message) { throw EEngineError(code, message); }
[[noreturn]] inline void Fail(SshErrorCode detail, const std::string& message) { throw EEngineError(detail, message); }

}  // namespace quay::ssh
