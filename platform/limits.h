// Every size, count and time limit of the engines, in one place.
// Each limit is tested at its value and one past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quay::limits {

// ---- settings, logs ---------------------------------------------------------

// Largest settings.ini read or rewritten; a bigger file reads as missing (defaults).
inline constexpr std::size_t kIniMaxFileSize = 1024 * 1024;

// Lines each activity-log memo keeps; the day file keeps everything.
inline constexpr int kLogMemoMaxLines = 10000;

// ---- FTP --------------------------------------------------------------------

// ---- storage ----------------------------------------------------------------

// ---- SSH transport and authentication ----------------------------------------

// ---- SSH connection layer and SFTP --------------------------------------------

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

}  // namespace quay::limits
