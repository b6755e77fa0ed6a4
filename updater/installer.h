// The installer's steps: wait for the server to end, end it by force when it does not,
// replace its executable atomically and start it again as the user who asked.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quay::updater {

enum ExitCode : int { kExitReplaced = 0, kExitUsage = 1, kExitCopyFailed = 2 };

struct InstallerSettings {
    int wait_ms;  // how long to wait for the server before ending it by force
    int wait_step_ms;
    int kill_pause_ms;
};

InstallerSettings DefaultInstallerSettings();

// Copies `source` to a new file in the target's folder, checks the copy against
// `sha256` when it is not empty, and renames it over `target`. On any failure the
// target is untouched and the temporary file is gone. Gives 0 or the system's error code
// (errno on POSIX, the Windows error code on Windows); `reason`
// gets a text when the failure is not a system error (a digest mismatch).
int ReplaceTarget(const std::string& source, const std::string& target, const std::string& sha256, std::string& reason);

// The whole run for the positional arguments (without the program name). Errors go to
// `err`. Returns the exit code.
int RunInstaller(const std::vector<std::string>& args, const InstallerSettings& settings, std::ostream& err);

}  // namespace quay::updater
