// The user's well-known folders (Downloads, Documents), as the desktop names them.
#pragma once

#include <string>

namespace quay::platform {

enum class KnownFolderId { kfDownloads, kfDocuments };

// Path of the folder without a trailing separator, or empty when it cannot be found.
// The folder need not exist.
std::string KnownFolder(KnownFolderId folder);

// Reads the value of `key` (e.g. "XDG_DOWNLOAD_DIR") from the text of a user-dirs.dirs
// file, expanding a leading "$HOME"; empty when absent or malformed.
std::string ParseUserDirs(const std::string& text, const std::string& key, const std::string& home);

}  // namespace quay::platform
