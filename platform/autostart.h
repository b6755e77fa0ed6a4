// The per-user "start when I log on" entry of the desktop session.
#pragma once

#include <string>
#include <vector>

namespace quay::platform {

// Creates or replaces the entry `name` that runs `program` with `args` at log-on.
// Throws PlatformError when it cannot be written.
void SetAutostartEntry(const std::string& name, const std::string& program, const std::vector<std::string>& args);

// Removes the entry; an entry that does not exist is no error. Throws PlatformError
// when an existing entry cannot be removed.
void RemoveAutostartEntry(const std::string& name);

// Where the entry lives, for tests and diagnostics: the desktop file's path on POSIX, the
// registry value's full name on Windows.
std::string AutostartEntryPath(const std::string& name);

// The Exec= value of a desktop entry (POSIX desktops only) for `program` and `args`: each argument quoted and
// escaped by the desktop-entry rules, so no character of a path can change the command.
std::string DesktopExecValue(const std::string& program, const std::vector<std::string>& args);

}  // namespace quay::platform
