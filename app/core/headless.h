// The server without a window: the command line ("--autostart [port]", "--createaccount
// name password", "--login" of the log-on entry) and the terminal mode (no arguments).
#pragma once

#include <string>
#include <vector>

namespace quay::app {

inline constexpr const char* kSingleInstanceName = "Local\\Morvane.QuayFTPServer.SingleInstance";

// Whether `arg` is the log-on entry's switch (compared without regard to case).
bool IsLoginArgument(const std::string& arg);

// The fixed two-line text shown when a second copy is started without arguments.
std::string AlreadyRunningText();

// Asks for the master password on the terminal (setting one up on a fresh data folder, with
// an optional first account), starts both services, prints where clients connect and serves
// until the program is asked to stop. Returns the exit code: 0 after a stop, 1 when no
// master password was given. Call it before any thread starts.
int RunTerminalMode();

// The headless program after its name: the terminal mode without arguments, else the
// command line as the window runs it unattended. Returns the exit code; an error escaping
// the start-up is reported on standard error and gives 1. Call it before any thread starts.
int RunHeadless(const std::vector<std::string>& args);

}  // namespace quay::app
