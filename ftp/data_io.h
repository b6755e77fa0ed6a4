// Non-blocking I/O on a transfer's data connection, and the wait that also watches the
// control connection so that ABOR and STAT are answered mid-transfer. The system calls
// behind it live in the platform folder; the transfer logic above it has none.
#pragma once

#include "net/socket.h"

#include <cstddef>
#include <cstdint>

namespace quay::ftp {

enum class IoStatus {
    kMoved,       // `bytes` were sent or received
    kEnd,         // the peer closed its side (receive), or the file ended early (file send)
    kWouldBlock,  // nothing can move now: wait, then try again
    kFailed,      // the connection failed; the transfer is over
};

struct IoResult {
    IoStatus status = IoStatus::kFailed;
    std::size_t bytes = 0;
};

// Transfers never block in a send or receive: each wait goes through WaitDataOrControl.
void MakeNonBlocking(const net::Socket& data);

// One step each; an interrupted call is retried inside.
IoResult SendSome(const net::Socket& data, const char* bytes, std::size_t size);
IoResult ReceiveSome(const net::Socket& data, char* buf, std::size_t size);
// The kernel copies up to `size` bytes of `file` from `offset` to the socket, without a pass
// through our memory. kEnd when the file has no bytes at `offset` (it shrank).
IoResult SendFileSome(const net::Socket& data, int file, std::int64_t offset, std::size_t size);

enum class DataDirection { kIn, kOut };

struct Readiness {
    bool ok = false;           // false: the wait timed out or failed
    bool data = false;         // the data connection can move bytes in the wanted direction
    bool data_closed = false;  // the data connection reported an error or hang-up
    bool control = false;      // the control connection has input (or was closed)
};

// Waits up to `timeout_ms` for the data connection or, when `control_fd` is not -1, for
// input on the control connection.
Readiness WaitDataOrControl(const net::Socket& data, DataDirection dir, int control_fd, int timeout_ms);

}  // namespace quay::ftp
