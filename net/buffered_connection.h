// A connected TCP stream with a read buffer, so that control lines are read without one
// system call per byte, and with bounded waits for input.
#pragma once

#include "net/socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace quay::net {

// How long a write may wait for a peer that does not read: at most `stall_ms` without a
// byte taken (negative: no bound), and never past `deadline`. A write that reaches either
// fails, and the connection is closed: a client cannot hold a thread by not reading.
struct WriteLimit {
    int stall_ms = -1;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

class BufferedConnection {
public:
    explicit BufferedConnection(Socket socket);

    int Fd() const { return socket_.Fd(); }
    bool Connected() const { return connected_; }
    bool HasBuffered() const { return pos_ < end_; }
    // True when a byte can be read without blocking; waits at most timeout_ms (negative:
    // forever). False at end of stream too; Connected() tells the two apart.
    bool WaitForInput(int timeout_ms);
    // The next byte, or -1 when the peer has closed the stream (or it failed).
    int ReadByte();
    // Writes everything; throws SocketError when the stream is gone or the limit is
    // reached (then the stream is shut down). Thread-safe.
    void Write(std::string_view bytes, const WriteLimit& limit = {});
    // Closes from any thread: wakes a reader blocked on the socket.
    void Shutdown();

private:
    bool Fill(int timeout_ms);
    // Milliseconds the next wait for room may take (negative: forever), or 0 when the limit
    // is reached; `since` is when the last byte was taken.
    static int WaitBudget(const WriteLimit& limit, std::chrono::steady_clock::time_point since);

    Socket socket_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    bool connected_ = true;
    std::mutex write_mutex_;  // guards writes: replies from the transfer loop and deactivation
};

}  // namespace quay::net
