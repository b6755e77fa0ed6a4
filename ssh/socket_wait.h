// Waiting a bounded time for a socket to become readable (the handshake's receive time-out).
#pragma once

namespace quay::ssh {

// True when the socket has input (or an end of stream) within `timeout_ms`.
bool WaitReadable(int native_socket, int timeout_ms);

}  // namespace quay::ssh
