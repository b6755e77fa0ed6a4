// How a console program is asked to stop: SIGTERM or SIGINT on POSIX; Ctrl+C, Ctrl+Break, a
// closed console or (when its standard input is a pipe) the end of that input on Windows.
#pragma once

namespace quay::platform {

// Call first in main(), before any thread starts, so that every thread leaves the request
// to WaitForStopRequest.
void PrepareStopRequest();
// Blocks until the program is asked to stop.
void WaitForStopRequest();

}  // namespace quay::platform
