// The buffered control stream's reads from its buffer; filling it and writing are per system.
#include "net/buffered_connection.h"

namespace quay::net {

namespace {
// Each Fill reads at most this many bytes (16 KiB) in one recv, so a control line usually arrives
// in a single system call.
constexpr std::size_t kReadBuffer = 16 * 1024;
}

BufferedConnection::BufferedConnection(Socket socket) : socket_(std::move(socket)), buffer_(kReadBuffer) {}

// Buffered bytes answer at once without touching the socket; only an empty buffer waits, up to
// timeout_ms, for a fresh chunk.
bool BufferedConnection::WaitForInput(int timeout_ms) { return HasBuffered() || Fill(timeout_ms); }

int BufferedConnection::ReadByte() {
    // Fill(-1) waits without a bound; a false Fill (end of stream, failure or a failed wait) is
    // reported as -1.
    if (!HasBuffered() && !Fill(-1)) return -1;
    return buffer_[pos_++];
}

void BufferedConnection::Shutdown() { socket_.Shutdown(); }

int BufferedConnection::WaitBudget(const WriteLimit& limit, std::chrono::steady_clock::time_point since) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    auto end = limit.deadline;
    // The end is the earlier of the deadline and the stall bound: stall_ms 5000 with since 2 s ago
    // and no deadline gives an end 3 s away.
    if (limit.stall_ms >= 0) end = std::min(end, since + milliseconds(limit.stall_ms));
    // Neither bound is set: wait forever.
    if (end == steady_clock::time_point::max()) return -1;
    if (end <= now) return 0;
    // The +1 makes up for the truncation to whole milliseconds, so the wait reaches the end, e.g.
    // 2999.6 ms gives 3000; the cap keeps the value in an int.
    return static_cast<int>(std::min<long long>(duration_cast<milliseconds>(end - now).count() + 1, 1 << 30));
}

}  // namespace quay::net
