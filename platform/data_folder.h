// The data folder: where settings.ini, the storage folders and the day logs live.
// It is the executable's folder when the program may write there, else a per-user
// fallback folder. The choice is made once per process, so a probe that fails for a
// moment (another thread holding the probe file, a full disk) can never split the
// program's files over two folders.
#pragma once

#include <string>

namespace quay::platform {

// Probe file the main window creates and deletes in the executable's folder.
inline constexpr const char* kDataFolderProbe = "~wtest.tmp";

// The rule itself: `exe_folder` when `probe` can be created and deleted there, else
// `fallback`. Both results end with the path separator.
std::string ResolveDataFolder(const std::string& exe_folder, const std::string& probe, const std::string& fallback);

// The per-user fallback folder (absolute; not created here).
std::string FallbackDataFolder();

// The process's data folder, decided on first use and reused by every caller after.
std::string DataFolder();

// Fixes the data folder for the rest of the process instead of probing (tests, embedding).
void SetDataFolder(const std::string& folder);

}  // namespace quay::platform
