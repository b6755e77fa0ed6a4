// One server-side SSH connection's transport (RFC 4253): identification exchange, packets
// through the codec, the first key exchange during the handshake, and after login the
// event-driven reading, dispatch, re-exchange and keep-alive probes.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssh/client_info.h"
#include "ssh/connection_service.h"
#include "ssh/key_exchanger.h"
#include "ssh/packet_codec.h"

namespace quay::ssh {

class TSsh2ServerConnection : public ISSHTransportLink, public std::enable_shared_from_this<TSsh2ServerConnection> {
public:
    using ErrorHandler = std::function<void(const std::exception&)>;
    using ClosedHandler = std::function<void()>;

    TSsh2ServerConnection(asio::ip::tcp::socket socket, TSshConnectionParameters params, TSSHClientInfo info);
    ~TSsh2ServerConnection() override;

    // ---- handshake, on the connection's own thread ----
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    void ExchangeIdentification();
    void FirstKeyExchange();
    // The next packet, skipping IGNORE and DEBUG unless `skip_noise` is off; DISCONNECT and a
    // silent peer are errors.
    std::vector<std::uint8_t> ReceivePacket(bool skip_noise = true);
    // Sends a transport or authentication message at once.
    void SendPacket(const std::vector<std::uint8_t>& payload);
    // Switches on "zlib@openssh.com" for both directions (after USERAUTH_SUCCESS).
    void StartDelayedCompression();

    const std::vector<std::uint8_t>& SessionId() const { return session_id_; }
    bool ClientExtInfo() const { return client_ext_info_; }
    // Both sides agreed on strict key exchange in the first exchange.
    bool StrictKex() const { return strict_kex_; }
    const TSshConnectionParameters& Params() const { return params_; }
    // Replaces the template's session admission for this connection (before authentication).
    void SetSessionAdmission(std::function<bool(const TSSHClientInfo&)> admit) {
        params_.AdmitSession = std::move(admit);
    }
    TSSHClientInfo& Info() { return info_; }

    // ---- established ----
    void SetHandlers(ErrorHandler on_error, ClosedHandler on_closed);
    void SetService(std::shared_ptr<ISSHConnectionService> service);
    // Marks the connection established and posts the first asynchronous receive.
    void StartReading();
    // Starts a key exchange from the server side.
    void RekeyNow();
    // Closes the socket without a message; the closed handler follows on the reading side.
    void Close();
    // Closes an established session from the server's side: the connection layer ends its
    // channels first, then the socket closes.
    void CloseSession();
    bool Closed() const { return closed_; }

    // ISSHTransportLink
    void SendPayload(std::vector<std::uint8_t> payload) override;
    bool InKeyExchange() const override { return in_kex_; }
    bool WaitForSendRoom() override;
    void Unimplemented() override;
    void Disconnect(std::uint32_t reason, const std::string& text) override;

    // Dispatch of one payload of an established connection (also used by tests).
    void ProcessPayload(std::vector<std::uint8_t> payload);

private:
    bool WriteLocked(const std::vector<std::uint8_t>& payload);
    // Socket send bounded by the connection's time-out; false when it failed or timed out.
    bool SendWithin(const std::uint8_t* data, std::size_t size);
    KexParams MakeKexParams() const;
    void StartRekeyLocked();
    // The keys have protected as much data, or for as long, as they may (RFC 4344).
    bool RenewalDueLocked() const;
    void KeysRenewedLocked();
    // Feeds one message of a key exchange to the exchanger; sends replies and NEWKEYS with the
    // key switch in one hold of the packet lock. True when the exchange is complete.
    bool HandleKexLocked(const std::vector<std::uint8_t>& payload);
    void ApplyOutgoingCompression(const std::string& name);
    void ApplyIncomingCompression(const std::string& name);
    void ReadSomeSync();
    // Hands one encoded packet to the socket: at once during the handshake (its own thread),
    // else through the output queue, which never blocks the caller.
    bool SendWireLocked(const std::vector<std::uint8_t>& wire);
    // Sends as much of the output queue as the socket takes now; arms a wait for the rest.
    void FlushLocked();
    void ArmFlushLocked();
    void ArmStallCheck();
    // Drops a peer that has taken nothing for too long (or a closing one that is too slow).
    void CheckStall();
    // Closes once the queued output (a DISCONNECT, the channels' CLOSE) is delivered.
    void CloseAfterFlushLocked();
    std::size_t PendingLocked() const { return out_.size() - out_pos_; }
    // Reads on unless the peer is not taking its output: then input waits for the drain.
    void ContinueReading();
    void PostRead();
    void OnRead(const asio::error_code& ec, std::size_t n);
    void FatalPacketError(const std::exception& e, std::uint32_t reason);
    // Handlers of the dispatch table of an established connection (ProcessPayload).
    void OnPeerDisconnect(const std::vector<std::uint8_t>& payload);
    void OnKeepAliveAnswer(const std::vector<std::uint8_t>& payload);
    void OnConnectionMessage(const std::vector<std::uint8_t>& payload);
    void OnKexMessage(const std::vector<std::uint8_t>& payload);
    void FinishClose();
    void ArmKeepAlive();

    asio::ip::tcp::socket socket_;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer keepalive_timer_;
    asio::steady_timer stall_timer_;
    TSshConnectionParameters params_;
    TSSHClientInfo info_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();

    // Reading side: touched only by the one thread that reads at a time.
    std::vector<std::uint8_t> ident_buf_;
    PacketDecoder decoder_;
    std::vector<std::uint8_t> read_buf_;
    std::unique_ptr<Inflater> delayed_inflater_;

    // The packet lock guards everything below it: the encoder and socket writes, the key
    // exchanger, the held-back payloads and the sent-bytes count.
    mutable std::mutex send_mutex_;
    PacketEncoder encoder_;
    std::unique_ptr<TServerKeyExchanger> exchanger_;
    bool kex_out_ = false;  // own KEXINIT sent, own NEWKEYS not yet
    std::deque<std::vector<std::uint8_t>> held_;
    std::size_t held_bytes_ = 0;
    // Encoded packets the socket has not taken yet (established connections only).
    std::vector<std::uint8_t> out_;
    std::size_t out_pos_ = 0;
    bool write_armed_ = false;  // a wait for the socket to take more is pending
    bool stall_armed_ = false;
    bool read_paused_ = false;  // input waits until the output has drained
    bool draining_ = false;     // closing once the queue is delivered; nothing new is sent
    std::chrono::steady_clock::time_point last_progress_, drain_started_;
    std::condition_variable room_cv_;  // output drained, key exchange over, or closed
    std::uint64_t sent_bytes_ = 0;
    // Since the last exchange, for the server's own renewal of the keys; the received count
    // is kept by the reading side.
    std::uint64_t renew_sent_ = 0;
    std::atomic<std::uint64_t> renew_received_{0};
    std::uint64_t renew_limit_out_ = 0;
    std::atomic<std::uint64_t> renew_limit_in_{0};
    std::chrono::steady_clock::time_point keys_since_;
    std::unique_ptr<Deflater> delayed_deflater_;
    bool authenticated_ = false;

    std::vector<std::uint8_t> session_id_;
    bool client_ext_info_ = false;
    // Set during the first exchange, before any other thread sees the connection.
    bool strict_kex_ = false;
    std::atomic<bool> in_kex_{false};
    std::atomic<bool> established_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> close_reported_{false};  // the service was told
    bool finished_ = false;                    // closed handler raised (reading side only)
    std::uint32_t last_sequence_ = 0;          // of the packet being processed (reading side only)
    std::atomic<int> keepalive_unanswered_{0};
    std::shared_ptr<ISSHConnectionService> service_;
    ErrorHandler on_error_;
    ClosedHandler on_closed_;
};

// Turns a reader error into the engine's "Unexpected end of data packet".
[[noreturn]] void RethrowAsEngineError();

}  // namespace quay::ssh
