// One SSH channel: receive buffer with flow control that follows consumption, and
// window-limited sending.
#include "ssh/channel.h"

#include <algorithm>
#include <cstring>

#include "net/wire.h"
#include "platform/limits.h"
#include "ssh/connection_service.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh {

namespace {
// Window space goes back to the client once this much has been read out of the buffer, or
// earlier when the client is close to running dry.
constexpr std::uint64_t kReturnStep = limits::kChannelWindow / 2;
constexpr std::uint64_t kLowWater = 16384;
}  // namespace

TSsh2Channel::TSsh2Channel(ISSHTransportLink& link, std::uint32_t local_id, Ssh2ChannelKind kind,
                           std::chrono::milliseconds timeout)
    : link_(link), local_id_(local_id), kind_(kind), timeout_(timeout), recv_window_(limits::kChannelWindow) {
    buffer_.reserve(limits::kChannelReceiveBufferInitial);
}

void TSsh2Channel::Open(std::uint32_t remote_id, std::uint32_t window, std::uint32_t max_packet) {
    {
        std::lock_guard g(send_m_);
        remote_id_ = remote_id;
        client_window_ = window;
        // A client may grant packets larger than the transport will send; what goes out is
        // capped at our own packet size so a large reply cannot break the connection.
        max_packet_ = std::min(max_packet, limits::kChannelMaxPacket);
    }
    ready_ = true;
    send_cv_.notify_all();
}

bool TSsh2Channel::OnData(const std::uint8_t* p, std::size_t n) {
    std::lock_guard g(read_m_);
    // SECURITY: a client that sends past its window would make the buffer grow without end.
    if (n > recv_window_) return false;
    recv_window_ -= n;
    if (read_pos_ > 0 && read_pos_ * 2 >= buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_pos_));
        read_pos_ = 0;
    }
    buffer_.insert(buffer_.end(), p, p + n);
    read_cv_.notify_all();
    return true;
}

void TSsh2Channel::OnWindowAdjust(std::uint32_t add) {
    {
        std::lock_guard g(send_m_);
        client_window_ = std::min<std::uint64_t>(client_window_ + add, limits::kChannelMaxClientWindow);
    }
    send_cv_.notify_all();
}

void TSsh2Channel::OnEof() {
    std::lock_guard g(read_m_);
    eof_ = true;
    read_cv_.notify_all();
}

bool TSsh2Channel::MarkClosed() {
    const bool first = !closed_.exchange(true);
    {
        std::lock_guard g(read_m_);
        read_cv_.notify_all();
    }
    {
        std::lock_guard g(send_m_);
        send_cv_.notify_all();
    }
    return first;
}

bool TSsh2Channel::EofReceived() const {
    std::lock_guard g(read_m_);
    return eof_;
}

std::string TSsh2Channel::LastError() const {
    std::lock_guard g(send_m_);
    return last_error_;
}

void TSsh2Channel::KeyExchangeDone() {
    std::lock_guard g(read_m_);
    ReturnWindow(false);
}

void TSsh2Channel::ReturnWindow(bool force) {
    if (unreturned_ == 0 || closed_ || !ready_) return;
    if (!force && unreturned_ < kReturnStep && recv_window_ > kLowWater) return;
    // Adjustments wait for the end of a key re-exchange; KeyExchangeDone() asks again.
    if (link_.InKeyExchange()) return;
    const std::uint32_t add = static_cast<std::uint32_t>(unreturned_);
    recv_window_ += add;
    unreturned_ = 0;
    net::WireWriter w;
    w.U8(SSH_MSG_CHANNEL_WINDOW_ADJUST).U32(remote_id_).U32(add);
    link_.SendPayload(w.Take());
}

std::size_t TSsh2Channel::Take(std::uint8_t* buf, std::size_t n) {
    const std::size_t k = std::min(n, buffer_.size() - read_pos_);
    std::memcpy(buf, buffer_.data() + read_pos_, k);
    read_pos_ += k;
    if (read_pos_ == buffer_.size()) {
        buffer_.clear();
        read_pos_ = 0;
    }
    unreturned_ += k;
    ReturnWindow(false);
    return k;
}

bool TSsh2Channel::WaitReadable() {
    std::unique_lock g(read_m_);
    read_cv_.wait(g, [&] { return read_pos_ < buffer_.size() || eof_ || closed_; });
    return read_pos_ < buffer_.size();
}

std::size_t TSsh2Channel::ReadFully(std::uint8_t* buf, std::size_t n) {
    std::unique_lock g(read_m_);
    std::size_t got = 0;
    // Bytes are taken as they come, so the window reopens while a message larger than the
    // window is still arriving. The time-out is one of silence: it starts again with every
    // byte, so a slow link may take as long as it needs while it keeps sending.
    while (got < n) {
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        if (!read_cv_.wait_until(g, deadline, [&] { return read_pos_ < buffer_.size() || eof_ || closed_; })) break;
        if (read_pos_ == buffer_.size()) break;  // ended with nothing left
        got += Take(buf + got, n - got);
    }
    return got;
}

std::size_t TSsh2Channel::ReadSome(std::uint8_t* buf, std::size_t max) {
    std::unique_lock g(read_m_);
    read_cv_.wait(g, [&] { return read_pos_ < buffer_.size() || eof_ || closed_; });
    return Take(buf, max);
}

bool TSsh2Channel::WriteAll(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // Outside the send lock: the packet thread takes it for window adjustments, and it
        // must go on running (a key exchange, the drain) while this writer waits.
        if (!link_.WaitForSendRoom()) {
            std::lock_guard g(send_m_);
            if (!closed_) last_error_ = "Timeout expired, session has not responded";
            return false;
        }
        std::unique_lock g(send_m_);
        if (!send_cv_.wait_for(g, timeout_, [&] { return client_window_ > 0 || closed_; })) {
            last_error_ = "Timeout expired, session has not responded";
            return false;
        }
        if (closed_) return false;
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>({max_packet_, client_window_, n}));
        net::WireWriter w;
        w.U8(SSH_MSG_CHANNEL_DATA).U32(remote_id_).U32(static_cast<std::uint32_t>(chunk)).Raw(p, chunk);
        client_window_ -= chunk;
        g.unlock();
        link_.SendPayload(w.Take());
        p += chunk;
        n -= chunk;
    }
    return true;
}

bool TSsh2Channel::InputPending() {
    std::lock_guard g(read_m_);
    return read_pos_ < buffer_.size();
}

void TSsh2Channel::Disconnect() {
    if (OnDisconnectRequest) OnDisconnectRequest();
    MarkClosed();
}

void TSsh2Channel::SendEof() {
    std::lock_guard g(send_m_);
    if (eof_sent_ || closed_ || !ready_) return;
    eof_sent_ = true;
    net::WireWriter w;
    w.U8(SSH_MSG_CHANNEL_EOF).U32(remote_id_);
    link_.SendPayload(w.Take());
}

void TSsh2Channel::SendExitStatus(std::uint32_t code) {
    if (closed_ || !ready_) return;
    net::WireWriter w;
    w.U8(SSH_MSG_CHANNEL_REQUEST).U32(remote_id_).String("exit-status").Bool(false).U32(code);
    link_.SendPayload(w.Take());
}

}  // namespace quay::ssh
