// SSH message numbers (RFC 4250 4.1) of every layer this server speaks, in one table. Some
// numbers mean different messages depending on the key exchange method or the
// authentication method in progress; each meaning has the name its RFC gives it.
#pragma once

#include <cstdint>

namespace quay::ssh {

enum : std::uint8_t {
    // Transport layer generic (RFC 4253, RFC 8308).
    SSH_MSG_DISCONNECT = 1,
    SSH_MSG_IGNORE = 2,
    SSH_MSG_UNIMPLEMENTED = 3,
    SSH_MSG_DEBUG = 4,
    SSH_MSG_SERVICE_REQUEST = 5,
    SSH_MSG_SERVICE_ACCEPT = 6,
    SSH_MSG_EXT_INFO = 7,
    // Algorithm negotiation (RFC 4253 7).
    SSH_MSG_KEXINIT = 20,
    SSH_MSG_NEWKEYS = 21,
    // Key exchange method specific (30-49).
    SSH_MSG_KEXDH_INIT = 30,        // RFC 4253 8
    SSH_MSG_KEX_ECDH_INIT = 30,     // RFC 5656 7.1 (also curve25519, RFC 8731)
    SSH_MSG_KEXDH_REPLY = 31,       // RFC 4253 8
    SSH_MSG_KEX_ECDH_REPLY = 31,    // RFC 5656 7.1
    SSH_MSG_KEX_DH_GEX_GROUP = 31,  // RFC 4419 5
    SSH_MSG_KEX_DH_GEX_INIT = 32,
    SSH_MSG_KEX_DH_GEX_REPLY = 33,
    SSH_MSG_KEX_DH_GEX_REQUEST = 34,
    SSH_MSG_KEX_LAST = 49,
    // User authentication generic (RFC 4252).
    SSH_MSG_USERAUTH_REQUEST = 50,
    SSH_MSG_USERAUTH_FAILURE = 51,
    SSH_MSG_USERAUTH_SUCCESS = 52,
    SSH_MSG_USERAUTH_BANNER = 53,
    // User authentication method specific (60-79).
    SSH_MSG_USERAUTH_PK_OK = 60,          // "publickey", RFC 4252 7
    SSH_MSG_USERAUTH_INFO_REQUEST = 60,   // "keyboard-interactive", RFC 4256 3.2
    SSH_MSG_USERAUTH_INFO_RESPONSE = 61,  // RFC 4256 3.4
    SSH_MSG_USERAUTH_LAST = 79,
    // Connection protocol (RFC 4254).
    SSH_MSG_GLOBAL_REQUEST = 80,
    SSH_MSG_REQUEST_SUCCESS = 81,
    SSH_MSG_REQUEST_FAILURE = 82,
    SSH_MSG_CHANNEL_OPEN = 90,
    SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91,
    SSH_MSG_CHANNEL_OPEN_FAILURE = 92,
    SSH_MSG_CHANNEL_WINDOW_ADJUST = 93,
    SSH_MSG_CHANNEL_DATA = 94,
    SSH_MSG_CHANNEL_EXTENDED_DATA = 95,
    SSH_MSG_CHANNEL_EOF = 96,
    SSH_MSG_CHANNEL_CLOSE = 97,
    SSH_MSG_CHANNEL_REQUEST = 98,
    SSH_MSG_CHANNEL_SUCCESS = 99,
    SSH_MSG_CHANNEL_FAILURE = 100,
    // The highest number of the connection protocol's range (RFC 4250 4.1.2: 80-127).
    SSH_MSG_CONNECTION_LAST = 127,
};

// Disconnect reason codes (RFC 4253 11.1).
enum : std::uint32_t {
    SSH_DISCONNECT_PROTOCOL_ERROR = 2,
    SSH_DISCONNECT_KEY_EXCHANGE_FAILED = 3,
    SSH_DISCONNECT_MAC_ERROR = 5,
    SSH_DISCONNECT_COMPRESSION_ERROR = 6,
    SSH_DISCONNECT_BY_APPLICATION = 11,
    SSH_DISCONNECT_TOO_MANY_CONNECTIONS = 12,
};

// Channel open failure reason codes (RFC 4254 5.1).
enum : std::uint32_t {
    SSH_OPEN_ADMINISTRATIVELY_PROHIBITED = 1,
    SSH_OPEN_CONNECT_FAILED = 2,
    SSH_OPEN_UNKNOWN_CHANNEL_TYPE = 3,
    SSH_OPEN_RESOURCE_SHORTAGE = 4,
};

}  // namespace quay::ssh
