// The buffered control stream's reads from its buffer; filling it and writing are per system.
#include "net/buffered_connection.h"

namespace quay::net {

namespace {
constexpr std::size_t kReadBuffer = 16 * 1024;
}

BufferedConnection::BufferedConnection(Socket socket) : socket_(std::move(socket)), buffer_(kReadBuffer) {}

bool BufferedConnection::WaitForInput(int timeout_ms) { return HasBuffered() || Fill(timeout_ms); }

int BufferedConnection::ReadByte() {
    if (!HasBuffered() && !Fill(-1)) return -1;
    return buffer_[pos_++];
}

void BufferedConnection::Shutdown() { socket_.Shutdown(); }

}  // namespace quay::net
