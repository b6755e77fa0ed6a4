// One-key reads and writes of an INI file such as settings.ini. Every call opens the
// file by path, so a value edited by hand is seen by the next read; writes change one
// key and keep every other line.
#pragma once

#include <optional>
#include <string>

namespace quay::platform {

// Value of the key, or nullopt when the file, the section or the key is missing, or the
// file cannot be read.
std::optional<std::string> ReadIniString(const std::string& path, const std::string& section, const std::string& key);

// Sets the key, creating the file (not its folder) when missing. Throws PlatformError.
void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

// Removes the key wherever it appears in the section; a missing file or key changes
// nothing. Returns whether a line was removed. Throws PlatformError on a write error.
bool DeleteIniKey(const std::string& path, const std::string& section, const std::string& key);

}  // namespace quay::platform
