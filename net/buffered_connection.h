// A connected TCP stream with a read buffer, so that control lines are read without one
// system call per byte, and with bounded waits for input.
#pragma once

#include "net/socket.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace quay::net {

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
    // Writes everything; throws SocketError when the stream is gone. Thread-safe.
    void Write(std::string_view bytes);
    // Closes from any thread: wakes a reader blocked on the socket.
    void Shutdown();

private:
    bool Fill(int timeout_ms);

    Socket socket_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    bool connected_ = true;
    std::mutex write_mutex_;  // guards writes: replies from the transfer loop and deactivation
};

}  // namespace quay::net
