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

// ---- SSH connection layer and SFTP --------------------------------------------

// ---- update -----------------------------------------------------------------

}  // namespace quay::limits
