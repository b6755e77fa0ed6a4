// The window's part of serving from a terminal: SIGINT and SIGTERM end the event loop.
#pragma once

namespace quay::app {

// SIGINT and SIGTERM end the event loop, so the window closes and stops both services
// instead of the process dying with clients connected.
void QuitOnTerminationSignals();

}  // namespace quay::app
