// Serving from the terminal: a start without arguments on a machine with no display asks
// for the master password on the terminal (setting one up on a fresh data folder, with an
// optional first account), starts both services in command-line mode and prints where
// clients connect. It never waits on a window nobody can see.
#pragma once

namespace quay::app {

// True when no display is known to Qt: no X11 or Wayland display and no platform chosen.
bool NoDisplayAvailable();

// SIGINT and SIGTERM end the event loop, so the window closes and stops both services
// instead of the process dying with clients connected.
void QuitOnTerminationSignals();

// Runs the terminal mode with the application object already made; returns the exit code.
// Reads answers from standard input, writes prompts and the activity log to standard
// output, and serves until SIGINT or SIGTERM.
int RunTerminalMode();

}  // namespace quay::app
