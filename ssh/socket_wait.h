// Bounded waits on a socket: for input (the handshake's receive time-out) and for the peer to
// take what is sent (the send time-out); and the descriptors sessions may take at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quay::ssh {

// True when the socket has input (or an end of stream) within `timeout_ms`.
bool WaitReadable(int native_socket, int timeout_ms);

// Sends all `size` bytes, giving up after `timeout_ms` in total. False on a socket error or
// when the peer has not taken the bytes in time (it stopped reading), so no sender blocks
// forever behind a full send buffer.
bool SendAllWithin(int native_socket, const std::uint8_t* data, std::size_t size, int timeout_ms);

// Sends what the socket takes now without waiting: the byte count (0 when it is full), or -1
// on a socket error.
long SendNow(int native_socket, const std::uint8_t* data, std::size_t size);

// Descriptors of the process outside the reserve kept for listeners, handshakes and the
// other service: what SSH sessions and SFTP handles share.
std::size_t UsableDescriptors();

}  // namespace quay::ssh
