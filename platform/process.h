// Processes: finding them by executable name, ending them by force, starting a program
// from an argument vector, and the confirmed (optionally elevated) start of the installer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quay::platform {

using ProcessId = int;
using UserId = unsigned;

UserId CurrentUserId();

// Most descriptors this process may have open at once (its soft limit).
std::size_t DescriptorLimit();

// Processes whose executable file name equals `name`, ASCII letters compared without
// regard to case, leaving out this process. With `owner`, only processes whose real
// user is `owner`. A process whose executable cannot be read (another user's, when not
// privileged) does not count.
std::vector<ProcessId> FindProcessesByName(std::string_view name, std::optional<UserId> owner = std::nullopt);

// Environment of a process of `owner` ("NAME=value" entries), read up to max_bytes;
// nothing when it is gone, belongs to another user or cannot be read.
std::optional<std::vector<std::string>> ProcessEnvironment(ProcessId pid, UserId owner, std::size_t max_bytes);

// Ends the processes at once. A process that is already gone is ignored.
void KillProcesses(const std::vector<ProcessId>& pids);

// What to start. The program is never looked up in PATH and the arguments never pass
// through a shell.
struct SpawnRequest {
    std::string program;
    std::vector<std::string> args;  // argv[1..]
    std::string working_dir;        // empty: inherit
    // "NAME=value" entries; empty optional: inherit this process's environment.
    std::optional<std::vector<std::string>> environment;
    // Descriptors for the child's 0, 1, 2; -1 inherits ours.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Run as this user with its groups, HOME, USER, LOGNAME and SHELL (needs privilege).
    std::optional<UserId> run_as;
    // Detach from our session so signals to our process group do not reach it.
    bool new_session = false;
};

struct SpawnResult {
    ProcessId pid = -1;
    int error = 0;  // errno of the failed start; 0 when started
    std::string message;
};

SpawnResult Spawn(const SpawnRequest& request);

// Waits up to timeout_ms (negative: without limit) for the child to end; gives its
// wait status (on Windows its exit code), or nothing when it still runs.
std::optional<int> WaitProcess(ProcessId pid, int timeout_ms);

// True when this user cannot create files in `folder`, so replacing a program there
// needs the elevation helper.
bool NeedsElevation(const std::string& folder);

struct LaunchOutcome {
    bool started = false;
    std::string error;
};

inline constexpr const char* kElevationHelper = "/usr/bin/pkexec";

// Starts the program detached, through `helper` when `elevate` is set (Windows elevates
// through the shell's "runas" verb instead and ignores `helper`), and waits up to
// timeout_ms for it to write one line on its standard output: only then does it count
// as started. A refused elevation, a program that ends first or one that stays silent
// is a failed launch with the reason in `error`.
LaunchOutcome LaunchConfirmed(const SpawnRequest& request, bool elevate, int timeout_ms,
                              const std::string& helper = kElevationHelper);

// The "runas" start: elevated through `helper` when the working folder is not writable
// by this user, or always with `force_elevation`.
LaunchOutcome RunAs(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
                    int timeout_ms, const std::string& helper = kElevationHelper, bool force_elevation = false);

// The program's arguments without its name, in UTF-8 (Windows hands them over in UTF-16).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Set-up of a console helper program: a write to a closed pipe fails instead of ending
// the process, and on Windows its console window is hidden (it has no window of its own).
void PrepareHelperProcess();

// The started program's side of LaunchConfirmed: writes `line` (ending in '\n') to the
// launcher's confirmation channel, then points standard output at the null device so
// nothing later can block on a pipe the launcher no longer reads.
void ConfirmStarted(std::string_view line);

}  // namespace quay::platform
