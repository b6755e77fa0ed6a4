// Every size, count and time limit of the engines, in one place.
// Each limit is tested at its value and one past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quay::limits {

// ---- settings, logs ---------------------------------------------------------

// ---- FTP --------------------------------------------------------------------

// ---- storage ----------------------------------------------------------------

// Largest item file the storage reads; anything longer is "Wrong data format". Real items
// are a few kilobytes (an RSA-16384 key file stays under 20 KiB).
inline constexpr std::size_t kMaxStorageItemFile = 1024 * 1024;
// PBKDF2 iterations written into every private key file.
inline constexpr unsigned kKeyFileIterations = 10000;
// Most PBKDF2 iterations a key file may ask for when read, so a crafted file cannot stall
// a login check for minutes.
inline constexpr unsigned kMaxKeyFileIterations = 1000000;
// How many numbered scratch names ("_tmp1.obj", ...) are tried before giving up.
inline constexpr unsigned kMaxScratchFileTries = 1000;

// ---- SSH transport and authentication ----------------------------------------
// Largest packet_length accepted or sent (RFC 4253 6.1 asks for at least 35000).
inline constexpr std::uint32_t kSshMaxPacketLength = 133120;
// A compressed payload may not inflate past this (a 133120-byte packet of deflated zeros
// would otherwise grow to ~137 MB before login).
inline constexpr std::size_t kSshMaxInflatedPayload = 262144;
// Bytes read while looking for the client's identification line (RFC 4253 4.2).
inline constexpr std::size_t kSshMaxIdentificationBytes = 32768;
// User-authentication requests a connection may make before it is dropped.
inline constexpr int kSshMaxAuthRequests = 4;
// Pause before a refused password or signed public-key request is answered.
inline constexpr int kSshAuthFailureDelayMs = 1000;
// Overall deadline of one handshake (identification to authentication), from accept.
inline constexpr int kSshHandshakeDeadlineSeconds = 120;
// Receive buffer of an established connection starts with this much free space.
inline constexpr std::size_t kSshReceiveBufferStart = 4096;
// Secret exponent of fixed-group DH, and of group exchange with primes of 2048 bits or more.
inline constexpr std::size_t kSshDhSecretBytes = 64;
inline constexpr std::size_t kSshGexLargeSecretBytes = 128;
// Channel window and largest channel packet announced to clients.
inline constexpr std::uint32_t kSshChannelWindowSize = 1048576;
inline constexpr std::uint32_t kSshChannelMaxPacket = 131072;
// Default most handshakes at once.
inline constexpr int kSshDefaultMaxStartups = 100;

// ---- SSH connection layer and SFTP --------------------------------------------

// Receive window announced for every channel, and the step it is refilled by.
inline constexpr std::uint32_t kChannelWindow = 1048576;
// Largest CHANNEL_DATA payload the server accepts (announced to the client).
inline constexpr std::uint32_t kChannelMaxPacket = 131072;
// Initial capacity of a channel's receive buffer.
inline constexpr std::size_t kChannelReceiveBufferInitial = 65536;
// Channels one connection may have open at once; one more is refused (reason 4).
inline constexpr std::size_t kMaxChannelsPerConnection = 10;
// Largest window a client may grant; larger sums are clamped here.
inline constexpr std::uint64_t kChannelMaxClientWindow = 0xFFFFFFFFull;
// Relayed connections per remote-forwarding listener.
inline constexpr std::size_t kMaxForwardedConnections = 32;
// Wait limit of a blocked socket send before the peer is given up (seconds).
inline constexpr int kChannelSocketSendTimeoutSeconds = 60;
// SFTP message length limits (the length field, type byte included).
inline constexpr std::uint32_t kSftpMaxMessage = 2129920;
// Most bytes one READ returns.
inline constexpr std::uint32_t kSftpMaxReadLength = 65523;
// A READDIR reply stops adding entries once its entries reach this many bytes.
inline constexpr std::size_t kSftpReaddirBatch = 65522;
// Handles one SFTP session may hold open.
inline constexpr std::size_t kSftpMaxHandles = 1024;

// ---- update -----------------------------------------------------------------

}  // namespace quay::limits
