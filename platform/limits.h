// Every size, count and time limit of the engines, in one place.
// Each limit is tested at its value and one past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quay::limits {

// ---- settings, logs ---------------------------------------------------------

// ---- FTP --------------------------------------------------------------------

// ---- storage ----------------------------------------------------------------

// ---- SSH transport and authentication ----------------------------------------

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
