// Every size, count and time limit of the engines, in one place.
// Each limit is tested at its value and one past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quay::limits {

// ---- settings, logs ---------------------------------------------------------

// Largest settings.ini read or rewritten; a bigger file reads as missing (defaults).
inline constexpr std::size_t kIniMaxFileSize = 1024 * 1024;

// Largest user-dirs.dirs read when looking for the Downloads and Documents folders.
inline constexpr std::size_t kUserDirsMaxFileSize = 64 * 1024;

// Lines each activity-log memo keeps; the day file keeps everything up to its cap.
inline constexpr int kLogMemoMaxLines = 10000;
// Bytes one day file may grow to; one last line then says the day's log is capped.
inline constexpr std::uintmax_t kDayLogMaxBytes = 64ull * 1024 * 1024;
// A line repeated at once is counted instead of written; the count goes out with the next
// different line, or at the latest after this many seconds of repeats.
inline constexpr int kDayLogRepeatFlushSeconds = 30;

// ---- FTP --------------------------------------------------------------------
inline constexpr std::size_t kFtpMaxCommandLine = 8192;          // longer lines get 500 and are dropped
inline constexpr std::size_t kFtpTransferChunk = 102400;         // bytes per download chunk
inline constexpr int kFtpListenQueue = 15;                       // backlog of the control listeners
inline constexpr std::size_t kFtpMaxConnections = 50;            // live clients the product allows
inline constexpr std::size_t kFtpMaxConnectionsPerAddress = 10;  // live clients from one address
// Places of kFtpMaxConnections that connections not yet logged in cannot fill, unless their
// address has logged in before; addresses remembered for that.
inline constexpr std::size_t kFtpLoggedInReserve = 10;
inline constexpr std::size_t kFtpRememberedAddresses = 4096;
inline constexpr int kFtpLoginTimeoutMs = 60 * 1000;                // to log in after connecting
inline constexpr int kFtpIdleTimeoutMs = 15 * 60 * 1000;            // without command or transfer
inline constexpr int kFtpPassiveAcceptTimeoutMs = 60 * 1000;        // for the client's data connection
inline constexpr int kFtpActiveConnectTimeoutMs = 30 * 1000;        // to reach the client's data port
inline constexpr int kFtpStouAttempts = 1000;                       // unique names tried by STOU
inline constexpr std::size_t kFtpMaxQueuedLines = 4;                // held during a transfer; then reading stops
inline constexpr std::size_t kFtpDiagLinesPerSecond = 20;           // refused-path lines; the rest are counted
inline constexpr std::size_t kFtpDiagFieldMax = 256;                // bytes of client text per field
inline constexpr std::uintmax_t kFtpDiagLogMaxBytes = 1024 * 1024;  // then moved aside to ".1"
inline constexpr std::uint16_t kFtpPassivePortMin = 60000;
inline constexpr std::uint16_t kFtpPassivePortMax = 60100;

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
// Refused user-authentication requests a connection may make before it is dropped. Requests
// of a method the server does not offer (and "none") are not counted there, only here.
inline constexpr int kSshMaxAuthRequests = 4;
inline constexpr int kSshMaxAuthRequestsTotal = 32;
// Pause before a refused password or signed public-key request is answered.
inline constexpr int kSshAuthFailureDelayMs = 1000;
// The server renews the keys itself after this much data in either direction or this long
// (RFC 4344 3.1), and for ciphers with 64-bit blocks after 2^16 blocks (RFC 4344 3.2), so
// no key protects more than these bounds allow.
inline constexpr std::uint64_t kSshRekeyBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kSshRekeyBytes64BitBlocks = std::uint64_t{1} << 19;
inline constexpr int kSshRekeySeconds = 3600;
// Overall deadline of one handshake (identification to authentication), from accept.
inline constexpr int kSshHandshakeDeadlineSeconds = 120;
// Receive buffer of an established connection starts with this much free space.
inline constexpr std::size_t kSshReceiveBufferStart = 4096;
// Secret exponent of fixed-group DH, and of group exchange with primes of 2048 bits or more.
inline constexpr std::size_t kSshDhSecretBytes = 64;
inline constexpr std::size_t kSshGexLargeSecretBytes = 128;
// Default most handshakes at once.
inline constexpr int kSshDefaultMaxStartups = 100;
// Default most handshakes at once from one source address, so that one host trickling
// half-open connections cannot take every handshake place.
inline constexpr int kSshMaxStartupsPerSource = 10;
// Longest pause of the listener after an accept failed for want of descriptors or memory;
// it starts at kSshAcceptBackoffMinMs and doubles while the failures last.
inline constexpr int kSshAcceptBackoffMinMs = 50;
inline constexpr int kSshAcceptBackoffMaxMs = 1000;

// Established sessions at once: in total, per account and per source address (0: no limit).
// The total is also held to a share of the descriptors outside the SFTP reserve, and the
// SFTP handles get the rest, so sessions and open files together never take the descriptors
// that the listeners, the handshakes and the FTP service need.
inline constexpr int kSshDefaultMaxSessions = 256;
inline constexpr int kSshDefaultMaxSessionsPerUser = 32;
inline constexpr int kSshDefaultMaxSessionsPerAddress = 32;
inline constexpr std::size_t kSshSessionDescriptorDivisor = 4;

// Output of an established connection waiting for the peer to read it: above the high
// mark, channel writers wait and the connection's requests are no longer read; both resume
// below the low mark. A peer that takes nothing for its time-out is dropped.
inline constexpr std::size_t kSshOutputHighWater = 1024 * 1024;
inline constexpr std::size_t kSshOutputLowWater = 256 * 1024;
// Messages other than channel data held back during a key re-exchange; more ends the
// connection (only replies to the peer's own requests can pile up there).
inline constexpr std::size_t kSshMaxHeldDuringKex = 4 * 1024 * 1024;
// How long a closing connection may take to deliver its last messages.
inline constexpr int kSshCloseDrainSeconds = 5;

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
// Largest SFTP message (the length field's value, type byte included): the largest WRITE
// announced in limits@openssh.com plus room for its header. Longer WRITEs are refused, other
// longer messages end the session.
inline constexpr std::uint32_t kSftpMaxWriteLength = 256 * 1024;
inline constexpr std::uint32_t kSftpMaxMessage = kSftpMaxWriteLength + 1024;
// Most bytes one READ returns.
inline constexpr std::uint32_t kSftpMaxReadLength = 65523;
// A READDIR reply stops adding entries once its entries reach this many bytes.
inline constexpr std::size_t kSftpReaddirBatch = 65522;
// Handles one SFTP session may hold open.
inline constexpr std::size_t kSftpMaxHandles = 1024;
// Descriptors kept out of the SFTP handle budget for accepting and serving connections:
// this many, or a quarter of the process's limit when that is more.
inline constexpr std::size_t kSftpDescriptorReserve = 256;
// One connection (all its channels) may hold this share of the process's handle budget.
inline constexpr std::size_t kSftpConnectionBudgetDivisor = 4;
// So may one account, and one source address, over all their connections.
inline constexpr std::size_t kSftpSharedBudgetDivisor = 4;

// ---- update -----------------------------------------------------------------

// The manifest is a few hundred bytes; anything past this is refused unread.
inline constexpr std::size_t kUpdateManifestMaxBytes = 64 * 1024;
// A download whose manifest announces no size stops past this many bytes.
inline constexpr std::int64_t kUpdateDownloadMaxBytes = std::int64_t{512} * 1024 * 1024;
// Overall deadline of one download; the per-read stall limit is kUpdateDownloadStallMs.
inline constexpr long kUpdateDownloadDeadlineMs = 60L * 60 * 1000;
inline constexpr long kUpdateConnectTimeoutMs = 8000;
inline constexpr long kUpdateCheckResponseTimeoutMs = 12000;
inline constexpr long kUpdateDownloadStallMs = 120000;
// Redirects followed by a check or a download (https only).
inline constexpr long kUpdateMaxRedirects = 5;
// How long the launcher waits for the installer to confirm it runs (an elevation
// prompt may be on screen meanwhile).
inline constexpr int kInstallerConfirmTimeoutMs = 120000;
// The installer waits this long, in steps of kInstallerWaitStepMs, for the server to end.
inline constexpr int kInstallerWaitMs = 30000;
inline constexpr int kInstallerWaitStepMs = 500;
// Pause after the forced end so the system has released the executable.
inline constexpr int kInstallerKillPauseMs = 1500;
// Session environment taken over from the server for the restart.
inline constexpr std::size_t kInstallerEnvironMaxBytes = 256 * 1024;
// A larger error marker in the update folder is removed unread.
inline constexpr std::size_t kUpdateErrorMarkerMaxBytes = 64 * 1024;

}  // namespace quay::limits
