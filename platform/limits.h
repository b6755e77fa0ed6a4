// Every size, count and time limit of the engines, in one place.
// Each limit is tested at its value and one past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quay::limits {

// ---- settings, logs ---------------------------------------------------------

// ---- FTP --------------------------------------------------------------------
inline constexpr std::size_t kFtpMaxCommandLine = 8192;       // longer lines get 500 and are dropped
inline constexpr std::size_t kFtpTransferChunk = 102400;      // bytes per download chunk
inline constexpr int kFtpListenQueue = 15;                    // backlog of the control listeners
inline constexpr std::size_t kFtpMaxConnections = 50;         // live clients the product allows
inline constexpr int kFtpLoginTimeoutMs = 60 * 1000;          // to log in after connecting
inline constexpr int kFtpIdleTimeoutMs = 15 * 60 * 1000;      // without command or transfer
inline constexpr int kFtpPassiveAcceptTimeoutMs = 60 * 1000;  // for the client's data connection
inline constexpr int kFtpActiveConnectTimeoutMs = 30 * 1000;  // to reach the client's data port
inline constexpr int kFtpStouAttempts = 1000;                 // unique names tried by STOU
inline constexpr std::uint16_t kFtpPassivePortMin = 60000;
inline constexpr std::uint16_t kFtpPassivePortMax = 60100;

// ---- storage ----------------------------------------------------------------

// ---- SSH transport and authentication ----------------------------------------

// ---- SSH connection layer and SFTP --------------------------------------------

// ---- update -----------------------------------------------------------------

}  // namespace quay::limits
