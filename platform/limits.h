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

// Lines each activity-log memo keeps; the day file keeps everything.
inline constexpr int kLogMemoMaxLines = 10000;

// ---- FTP --------------------------------------------------------------------

// ---- storage ----------------------------------------------------------------

// ---- SSH transport and authentication ----------------------------------------

// ---- SSH connection layer and SFTP --------------------------------------------

// ---- update -----------------------------------------------------------------

}  // namespace quay::limits
