// One SSH channel (RFC 4254 section 5): its receive buffer and window, the client's window
// for sending, end-of-file and close flags, and the blocking reads and writes of the
// data-flow thread that serves it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ssh/channel_stream.h"

namespace quay::ssh {

class ISSHTransportLink;

// How a channel came to be (the order of the internal open request).
enum Ssh2ChannelKind : std::uint8_t { ckLocalForwarding = 0, ckRemoteForwarding = 1, ckSession = 2 };

class TSsh2Channel : public IChannelStream {
public:
    TSsh2Channel(ISSHTransportLink& link, std::uint32_t local_id, Ssh2ChannelKind kind,
                 std::chrono::milliseconds timeout);
    TSsh2Channel(const TSsh2Channel&) = delete;
    TSsh2Channel& operator=(const TSsh2Channel&) = delete;

    std::uint32_t LocalId() const { return local_id_; }
    std::uint32_t RemoteId() const { return remote_id_; }
    Ssh2ChannelKind Kind() const { return kind_; }

    // The client's identifier, initial window and largest packet; the channel is ready.
    void Open(std::uint32_t remote_id, std::uint32_t window, std::uint32_t max_packet);
    bool Ready() const { return ready_; }

    // ---- called on the connection's packet thread -------------------------------
    // Appends CHANNEL_DATA; false when the data exceeds the window granted to the client.
    bool OnData(const std::uint8_t* p, std::size_t n);
    void OnWindowAdjust(std::uint32_t add);
    void OnEof();
    // Marks the channel closed and wakes every waiting reader and writer. Returns true
    // the first time (the caller then owes the peer a CHANNEL_CLOSE).
    bool MarkClosed();
    // Sends a window adjustment that had to wait for the end of a key re-exchange.
    void KeyExchangeDone();

    bool Closed() const { return closed_; }
    bool EofReceived() const;
    std::string LastError() const;

    // ---- called on the channel's data-flow thread -------------------------------
    bool WaitReadable() override;
    std::size_t ReadFully(std::uint8_t* buf, std::size_t n) override;
    bool WriteAll(const std::uint8_t* p, std::size_t n) override;
    void Disconnect() override;
    bool InputPending() override;
    // Takes what is buffered (waiting without limit for something); 0 at end of input.
    std::size_t ReadSome(std::uint8_t* buf, std::size_t max);
    void SendEof();
    void SendExitStatus(std::uint32_t code);

    // Closing from the server side goes through the connection, which owns the lookup.
    std::function<void()> OnDisconnectRequest;

    // Terminal and environment of a session, from "pty-req" and "env".
    std::string TermType;
    std::uint32_t Columns = 0, Rows = 0, WidthPixels = 0, HeightPixels = 0;
    std::vector<std::pair<std::string, std::string>> Environment;
    std::uint32_t ExitStatus = 0;       // from the peer's "exit-status"
    std::function<int()> WaitExitCode;  // of an attached command

private:
    // Takes up to n bytes from the buffer; read_m_ held. Gives window space back.
    std::size_t Take(std::uint8_t* buf, std::size_t n);
    void ReturnWindow(bool force);

    ISSHTransportLink& link_;
    const std::uint32_t local_id_;
    const Ssh2ChannelKind kind_;
    const std::chrono::milliseconds timeout_;
    std::uint32_t remote_id_ = 0;
    std::atomic<bool> ready_{false};
    std::atomic<bool> closed_{false};

    mutable std::mutex read_m_;  // guards buffer_, read_pos_, eof_, recv_window_, unreturned_
    std::condition_variable read_cv_;
    std::vector<std::uint8_t> buffer_;
    std::size_t read_pos_ = 0;
    bool eof_ = false;
    std::uint64_t recv_window_;     // bytes the client may still send
    std::uint64_t unreturned_ = 0;  // consumed bytes not yet given back as window

    mutable std::mutex send_m_;  // guards client_window_, max_packet_, eof_sent_, last_error_
    std::condition_variable send_cv_;
    std::uint64_t client_window_ = 0;
    std::uint32_t max_packet_ = 0;
    bool eof_sent_ = false;
    std::string last_error_;
};

}  // namespace quay::ssh
