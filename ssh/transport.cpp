// Server-side SSH transport of one connection.
#include "ssh/transport.h"

#include "crypto/random.h"
#include "net/wire.h"
#include "platform/limits.h"
#include "ssh/identification.h"
#include "ssh/socket_wait.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh {
namespace {

void RandomBytes(std::uint8_t* p, std::size_t n) { crypto::RandomFill(p, n); }

// Bytes one set of keys may protect (RFC 4344 3).
std::uint64_t RenewalLimit(const std::string& cipher) {
    const auto c = CipherByName(cipher);
    return c && CipherHas64BitBlocks(*c) ? limits::kSshRekeyBytes64BitBlocks : limits::kSshRekeyBytes;
}

std::uint32_t ReasonOf(const std::exception& e) {
    if (const auto* ee = dynamic_cast<const EEngineError*>(&e)) {
        switch (ee->Detail()) {
            case SshErrorCode::seInvalidMac: return SSH_DISCONNECT_MAC_ERROR;
            case SshErrorCode::seDecompressionFailed: return SSH_DISCONNECT_COMPRESSION_ERROR;
            default: break;
        }
    }
    return SSH_DISCONNECT_PROTOCOL_ERROR;
}

}  // namespace

void RethrowAsEngineError() {
    try {
        throw;
    } catch (const net::WireError& e) {
        if (e.ErrorKind() == net::WireError::Kind::kTrailingBytes) Fail(SshErrorCode::seInvalidMessage, e.what());
        Fail(SshErrorCode::seEndOfData, msg::kEndOfData);
    }
}

TSsh2ServerConnection::TSsh2ServerConnection(asio::ip::tcp::socket socket, TSshConnectionParameters params,
                                             TSSHClientInfo info)
    : socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      keepalive_timer_(strand_),
      stall_timer_(strand_),
      params_(std::move(params)),
      info_(std::move(info)),
      encoder_(RandomBytes) {
    decoder_.SetMacChecking(params_.CheckMac);
}

TSsh2ServerConnection::~TSsh2ServerConnection() {
    asio::error_code ec;
    socket_.close(ec);
}

// ---- handshake ------------------------------------------------------------------

void TSsh2ServerConnection::ReadSomeSync() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (now >= deadline_) Fail(SshErrorCode::seTimeout, msg::kHandshakeTimeout);
    const auto left = duration_cast<milliseconds>(deadline_ - now).count();
    const long long per_read = static_cast<long long>(params_.TimeoutSeconds) * 1000;
    const int wait = static_cast<int>(std::min<long long>(left, per_read > 0 ? per_read : left));
    if (!WaitReadable(socket_.native_handle(), wait)) Fail(SshErrorCode::seNoPacketReceived, msg::kNoPacket);
    std::uint8_t buf[16384];
    asio::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) Fail(SshErrorCode::seNoPacketReceived, msg::kNoPacket);
    if (ident_buf_.size() || info_.Version.empty()) ident_buf_.insert(ident_buf_.end(), buf, buf + n);
    else decoder_.Feed(buf, n);
}

void TSsh2ServerConnection::ExchangeIdentification() {
    const std::string line = params_.ServerVersion + "\r\n";
    if (!SendWithin(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))
        Fail(SshErrorCode::seSocketError, "Connection closed while sending");
    std::optional<std::string> client;
    while (!(client = TakeIdentificationLine(ident_buf_))) ReadSomeSync();
    CheckIdentification(*client);
    info_.Version = *client;
    decoder_.Feed(ident_buf_.data(), ident_buf_.size());
    ident_buf_.clear();
    ident_buf_.shrink_to_fit();
}

std::vector<std::uint8_t> TSsh2ServerConnection::ReceivePacket(bool skip_noise) {
    while (true) {
        std::optional<std::vector<std::uint8_t>> p;
        while (!(p = decoder_.Next())) ReadSomeSync();
        if (p->empty()) Fail(SshErrorCode::seEndOfData, msg::kEndOfData);
        const std::uint8_t type = (*p)[0];
        if (skip_noise && (type == SSH_MSG_IGNORE || type == SSH_MSG_DEBUG)) continue;
        if (type == SSH_MSG_DISCONNECT) {
            std::string text;
            try {
                net::WireReader r(*p, "DISCONNECT");
                r.U8();
                r.U32();
                text = r.String();
            } catch (const net::WireError&) {
            }
            Fail(SshErrorCode::seDisconnectedByPeer, FormatErrorText(msg::kDisconnectedByPeer, {text}));
        }
        return std::move(*p);
    }
}

void TSsh2ServerConnection::SendPacket(const std::vector<std::uint8_t>& payload) {
    std::lock_guard lock(send_mutex_);
    if (!WriteLocked(payload)) Fail(SshErrorCode::seSocketError, "Connection closed while sending");
}

void TSsh2ServerConnection::FirstKeyExchange() {
    {
        std::lock_guard lock(send_mutex_);
        exchanger_ = std::make_unique<TServerKeyExchanger>(MakeKexParams());
        in_kex_ = true;
        if (!WriteLocked(exchanger_->MakeKexInit())) Fail(SshErrorCode::seNoPacketReceived, msg::kNoPacket);
        kex_out_ = true;
    }
    while (true) {
        auto p = ReceivePacket(!strict_kex_);
        std::lock_guard lock(send_mutex_);
        // SECURITY: under strict key exchange nothing but the exchange's own messages may come
        // before NEWKEYS, so a peer in the middle cannot slip packets in or take them out
        // unnoticed (the sequence numbers restart after NEWKEYS).
        if (strict_kex_ && !(p[0] >= SSH_MSG_KEXINIT && p[0] <= SSH_MSG_KEX_LAST))
            Fail(TEngineErrorCode::seUnexpectedPacketType, msg::kUnexpectedPacketType);
        if (HandleKexLocked(p)) break;
        if (!strict_kex_ && exchanger_->ClientStrictKex()) {
            strict_kex_ = info_.StrictKeyExchange = true;
            // The client's KEXINIT must have been the first packet it sent.
            if (decoder_.Sequence() != 1) Fail(TEngineErrorCode::seUnexpectedPacketType, msg::kUnexpectedPacketType);
        }
    }
}

void TSsh2ServerConnection::StartDelayedCompression() {
    std::lock_guard lock(send_mutex_);
    authenticated_ = true;
    if (delayed_deflater_) encoder_.SetCompressor(std::move(delayed_deflater_));
    if (delayed_inflater_) decoder_.SetDecompressor(std::move(delayed_inflater_));
}

// ---- key exchange -----------------------------------------------------------------

bool TSsh2ServerConnection::SendWithin(const std::uint8_t* data, std::size_t size) {
    // The same bound as a channel's wait for window space: a client that stops reading
    // holds the packet lock (and every sender behind it) for at most this long.
    const int seconds = std::max(params_.TimeoutSeconds, 1);
    return SendAllWithin(socket_.native_handle(), data, size, seconds * 1000);
}

bool TSsh2ServerConnection::WriteLocked(const std::vector<std::uint8_t>& payload) {
    if (closed_ || draining_) return false;
    if (!SendWireLocked(encoder_.Encode(payload))) return false;
    sent_bytes_ += payload.size();
    renew_sent_ += payload.size();
    if (established_ && !exchanger_ &&
        ((params_.RekeyLimitBytes > 0 && sent_bytes_ >= params_.RekeyLimitBytes) || RenewalDueLocked()))
        StartRekeyLocked();
    return true;
}

bool TSsh2ServerConnection::SendWireLocked(const std::vector<std::uint8_t>& wire) {
    if (!established_) {
        if (SendWithin(wire.data(), wire.size())) return true;
        // The peer is gone or has stopped reading; no DISCONNECT, it would not be read either.
        Close();
        return false;
    }
    if (PendingLocked() == 0) last_progress_ = std::chrono::steady_clock::now();
    out_.insert(out_.end(), wire.begin(), wire.end());
    FlushLocked();
    return !closed_;
}

void TSsh2ServerConnection::FlushLocked() {
    if (closed_) {
        out_.clear();
        out_pos_ = 0;
        return;
    }
    if (PendingLocked() > 0) {
        const long n = SendNow(socket_.native_handle(), out_.data() + out_pos_, PendingLocked());
        if (n < 0) {
            out_.clear();
            out_pos_ = 0;
            Close();
            return;
        }
        if (n > 0) {
            out_pos_ += static_cast<std::size_t>(n);
            last_progress_ = std::chrono::steady_clock::now();
        }
    }
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    } else if (out_pos_ >= 65536 && out_pos_ * 2 >= out_.size()) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
        out_pos_ = 0;
    }
    const std::size_t pending = PendingLocked();
    if (pending > 0) ArmFlushLocked();
    if (pending < limits::kSshOutputLowWater) {
        room_cv_.notify_all();
        if (read_paused_) {
            read_paused_ = false;
            asio::post(strand_, [self = shared_from_this()] { self->ContinueReading(); });
        }
    }
    if (pending == 0 && draining_) Close();
}

void TSsh2ServerConnection::ArmFlushLocked() {
    if (write_armed_ || closed_) return;
    write_armed_ = true;
    auto self = shared_from_this();
    // Socket operations are started on the strand, the reads' home.
    asio::post(strand_, [self] {
        self->socket_.async_wait(asio::socket_base::wait_write,
                                 asio::bind_executor(self->strand_, [self](const asio::error_code& ec) {
                                     std::lock_guard lock(self->send_mutex_);
                                     self->write_armed_ = false;
                                     if (!ec) self->FlushLocked();
                                 }));
        self->ArmStallCheck();
    });
}

void TSsh2ServerConnection::ArmStallCheck() {
    {
        std::lock_guard lock(send_mutex_);
        if (stall_armed_ || closed_) return;
        stall_armed_ = true;
    }
    stall_timer_.expires_after(std::chrono::seconds(1));
    stall_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) self->CheckStall();
    });
}

void TSsh2ServerConnection::CheckStall() {
    using namespace std::chrono;
    bool stalled = false;
    {
        std::lock_guard lock(send_mutex_);
        stall_armed_ = false;
        if (closed_ || (PendingLocked() == 0 && !draining_)) return;
        const auto now = steady_clock::now();
        if (draining_) stalled = now - drain_started_ >= seconds(limits::kSshCloseDrainSeconds);
        else stalled = now - last_progress_ >= seconds(std::max(params_.TimeoutSeconds, 1));
    }
    if (stalled) return Close();
    ArmStallCheck();
}

void TSsh2ServerConnection::CloseAfterFlushLocked() {
    if (!established_ || PendingLocked() == 0 || closed_) return Close();
    draining_ = true;
    drain_started_ = std::chrono::steady_clock::now();
    asio::post(strand_, [self = shared_from_this()] { self->ArmStallCheck(); });
}

bool TSsh2ServerConnection::WaitForSendRoom() {
    using namespace std::chrono;
    // The packet thread never waits: its own output is bounded by pausing its input.
    if (strand_.running_in_this_thread()) return !closed_;
    const auto limit = seconds(std::max(params_.TimeoutSeconds, 1));
    const auto start = steady_clock::now();
    std::unique_lock lock(send_mutex_);
    while (true) {
        if (closed_ || draining_) return false;
        // SECURITY: no channel output is produced while a key exchange runs, and none piles
        // up for a peer that does not read.
        if (!kex_out_ && PendingLocked() < limits::kSshOutputHighWater) return true;
        // Woken by the drain; the slice also catches a Close() that raced the check.
        room_cv_.wait_for(lock, milliseconds(100));
        const auto since = std::max(start, PendingLocked() > 0 ? last_progress_ : start);
        if (steady_clock::now() - since >= limit) {
            lock.unlock();
            Close();
            return false;
        }
    }
}

KexParams TSsh2ServerConnection::MakeKexParams() const {
    KexParams kp;
    kp.client_version = info_.Version;
    kp.server_version = params_.ServerVersion;
    kp.kex_list = params_.KeyExchangeList;
    // Strict key exchange is agreed in the first exchange only.
    if (session_id_.empty()) kp.kex_list += std::string(kp.kex_list.empty() ? "" : ",") + kStrictKexServer;
    kp.host_key_list = params_.HostKeyList;
    kp.cipher_list = CipherOffer(params_.Ciphers, params_.ModernAlgorithmsFirst);
    kp.mac_list = MacList(params_.HMACs);
    kp.compression_list = params_.CompressionList;
    kp.host_keys = params_.HostKeys;
    kp.session_id = session_id_;
    return kp;
}

bool TSsh2ServerConnection::RenewalDueLocked() const {
    return renew_sent_ >= renew_limit_out_ || renew_received_ >= renew_limit_in_ ||
           std::chrono::steady_clock::now() - keys_since_ >= std::chrono::seconds(limits::kSshRekeySeconds);
}

void TSsh2ServerConnection::KeysRenewedLocked() {
    // The outgoing count restarted when our NEWKEYS went out; this is the incoming side.
    renew_received_ = 0;
    renew_limit_in_ = RenewalLimit(exchanger_->Negotiated().cipher_c2s);
    keys_since_ = std::chrono::steady_clock::now();
}

void TSsh2ServerConnection::StartRekeyLocked() {
    sent_bytes_ = 0;
    exchanger_ = std::make_unique<TServerKeyExchanger>(MakeKexParams());
    in_kex_ = true;
    auto kexinit = exchanger_->MakeKexInit();
    kex_out_ = true;
    WriteLocked(kexinit);
}

bool TSsh2ServerConnection::HandleKexLocked(const std::vector<std::uint8_t>& payload) {
    const bool had_sent_kexinit = exchanger_->Status() != TServerKeyExchanger::ksIdle;
    auto replies = exchanger_->Handle(payload);
    if (!had_sent_kexinit) kex_out_ = true;  // the first reply is our KEXINIT
    for (const auto& r : replies) WriteLocked(r);
    if (exchanger_->NewKeysDue()) {
        // RFC 4253 7.3: NEWKEYS goes out under the old keys, everything after under the new.
        WriteLocked({SSH_MSG_NEWKEYS});
        if (strict_kex_) encoder_.ResetSequence();
        encoder_.SetKeys(exchanger_->TakeOutgoing());
        renew_sent_ = 0;
        renew_limit_out_ = RenewalLimit(exchanger_->Negotiated().cipher_s2c);
        ApplyOutgoingCompression(exchanger_->Negotiated().comp_s2c);
        exchanger_->NewKeysSent();
        kex_out_ = false;
        while (!held_.empty()) {
            WriteLocked(held_.front());
            held_.pop_front();
        }
        held_bytes_ = 0;
        room_cv_.notify_all();
    }
    if (exchanger_->Status() != TServerKeyExchanger::ksDone) return false;
    if (strict_kex_) decoder_.ResetSequence();
    decoder_.SetKeys(exchanger_->TakeIncoming());
    const NegotiatedAlgorithms& n = exchanger_->Negotiated();
    ApplyIncomingCompression(n.comp_c2s);
    if (session_id_.empty()) {
        session_id_ = exchanger_->SessionId();
        client_ext_info_ = exchanger_->ClientExtInfo();
    }
    info_.KeyExchangeAlgorithm = *KexByName(n.kex);
    info_.HostKeyAlgorithm = *KindOfKeyAlgorithm(n.host_key);
    info_.HostKeyAlgorithmName = n.host_key;
    info_.CipherClient = *CipherByName(n.cipher_c2s);
    info_.CipherServer = *CipherByName(n.cipher_s2c);
    // An AEAD cipher negotiates no MAC; the field keeps its value then.
    if (const auto m = MacByName(n.mac_c2s)) info_.HMACClient = *m;
    if (const auto m = MacByName(n.mac_s2c)) info_.HMACServer = *m;
    info_.CompressionClient = *CompressionByName(n.comp_c2s);
    info_.CompressionServer = *CompressionByName(n.comp_s2c);
    KeysRenewedLocked();
    exchanger_.reset();
    in_kex_ = false;
    return true;
}

void TSsh2ServerConnection::ApplyOutgoingCompression(const std::string& name) {
    // RFC 4253 6.2: each key exchange starts a fresh compression context; the peer resets
    // its own at NEWKEYS too. "zlib@openssh.com" stays off until login, then starts fresh.
    if (name == "none") {
        encoder_.SetCompressor(nullptr);
        delayed_deflater_.reset();
    } else if (name == "zlib" || authenticated_) {
        encoder_.SetCompressor(std::make_unique<Deflater>());
    } else {
        encoder_.SetCompressor(nullptr);
        delayed_deflater_ = std::make_unique<Deflater>();
    }
}

void TSsh2ServerConnection::ApplyIncomingCompression(const std::string& name) {
    if (name == "none") {
        decoder_.SetDecompressor(nullptr);
        delayed_inflater_.reset();
    } else if (name == "zlib" || authenticated_) {
        decoder_.SetDecompressor(std::make_unique<Inflater>());
    } else {
        decoder_.SetDecompressor(nullptr);
        delayed_inflater_ = std::make_unique<Inflater>();
    }
}

void TSsh2ServerConnection::RekeyNow() {
    std::lock_guard lock(send_mutex_);
    if (!exchanger_ && !closed_) StartRekeyLocked();
}

// ---- established ------------------------------------------------------------------

void TSsh2ServerConnection::SetHandlers(ErrorHandler on_error, ClosedHandler on_closed) {
    on_error_ = std::move(on_error);
    on_closed_ = std::move(on_closed);
}

void TSsh2ServerConnection::SetService(std::shared_ptr<ISSHConnectionService> service) {
    service_ = std::move(service);
}

void TSsh2ServerConnection::SendPayload(std::vector<std::uint8_t> payload) {
    std::lock_guard lock(send_mutex_);
    if (closed_) return;
    // RFC 4253 7.1: between our KEXINIT and our NEWKEYS only transport messages may go out.
    if (kex_out_ && !payload.empty() && payload[0] > SSH_MSG_KEX_LAST) {
        held_bytes_ += payload.size();
        if (held_bytes_ > limits::kSshMaxHeldDuringKex) {
            // Channel writers wait during an exchange; this much can only be a flood of
            // requests whose replies the peer keeps from going out.
            held_.clear();
            held_bytes_ = 0;
            Close();
            return;
        }
        held_.push_back(std::move(payload));
        return;
    }
    WriteLocked(payload);
}

void TSsh2ServerConnection::Disconnect(std::uint32_t reason, const std::string& text) {
    {
        std::lock_guard lock(send_mutex_);
        if (closed_) return;
        net::WireWriter w;
        w.U8(SSH_MSG_DISCONNECT).U32(reason).String(text).String("");
        WriteLocked(w.Data());
        CloseAfterFlushLocked();
    }
}

void TSsh2ServerConnection::Close() {
    // No packet lock here: a handshake writer blocked on a peer that does not read holds
    // it, and the shutdown is what makes its write fail and let go.
    const bool first = !closed_.exchange(true);
    asio::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_both, ec);
    room_cv_.notify_all();
    if (!first || !established_) return;
    // A paused reader has no receive that could fail and report the close: do it here.
    if (auto self = weak_from_this().lock()) {
        asio::post(strand_, [self] {
            bool paused;
            {
                std::lock_guard lock(self->send_mutex_);
                paused = self->read_paused_;
            }
            if (paused) self->FinishClose();
        });
    }
}

void TSsh2ServerConnection::CloseSession() {
    if (!established_) {
        Close();
        return;
    }
    auto self = shared_from_this();
    asio::post(strand_, [self] {
        // The connection layer closes its channels while the socket can still carry that.
        if (self->service_ && !self->close_reported_.exchange(true)) {
            self->service_->ConnectionClosed();
        }
        std::lock_guard lock(self->send_mutex_);
        self->CloseAfterFlushLocked();
    });
}

void TSsh2ServerConnection::StartReading() {
    established_ = true;
    read_buf_.resize(std::max<std::size_t>(limits::kSshReceiveBufferStart, 65536));
    auto self = shared_from_this();
    asio::post(strand_, [self] {
        // Whole packets that arrived with the end of the handshake come first.
        try {
            while (auto p = self->decoder_.Next()) {
                self->last_sequence_ = self->decoder_.Sequence() - 1;
                self->ProcessPayload(std::move(*p));
            }
        } catch (const std::exception& e) {
            self->FatalPacketError(e, ReasonOf(e));
            return;
        }
        self->ArmKeepAlive();
        self->ContinueReading();
    });
}

void TSsh2ServerConnection::ContinueReading() {
    if (closed_) return FinishClose();
    {
        std::lock_guard lock(send_mutex_);
        if (PendingLocked() >= limits::kSshOutputHighWater) {
            read_paused_ = true;  // the drain posts ContinueReading again
            return;
        }
    }
    PostRead();
}

void TSsh2ServerConnection::PostRead() {
    auto self = shared_from_this();
    socket_.async_read_some(
        asio::buffer(read_buf_),
        asio::bind_executor(strand_, [self](const asio::error_code& ec, std::size_t n) { self->OnRead(ec, n); }));
}

void TSsh2ServerConnection::OnRead(const asio::error_code& ec, std::size_t n) {
    if (ec || n == 0 || closed_) {
        FinishClose();
        return;
    }
    decoder_.Feed(read_buf_.data(), n);
    if ((renew_received_ += n) >= renew_limit_in_) {
        std::lock_guard lock(send_mutex_);
        if (!exchanger_ && !closed_ && !draining_ && RenewalDueLocked()) StartRekeyLocked();
    }
    while (!closed_) {
        std::optional<std::vector<std::uint8_t>> p;
        try {
            p = decoder_.Next();
        } catch (const std::exception& e) {
            // After a packet-layer error the stream cannot be trusted: nothing more is read.
            FatalPacketError(e, ReasonOf(e));
            FinishClose();
            return;
        }
        if (!p) break;
        last_sequence_ = decoder_.Sequence() - 1;
        ProcessPayload(std::move(*p));
    }
    ContinueReading();
}

void TSsh2ServerConnection::ProcessPayload(std::vector<std::uint8_t> payload) {
    if (payload.empty()) {
        if (on_error_) on_error_(EEngineError(SshErrorCode::seEndOfData, msg::kEndOfData));
        return;
    }
    // The messages of an established connection, by number: the first row whose range holds
    // the number handles it. Numbers in no row are unrecognised (RFC 4253 11.4).
    enum class Phase { kAny, kAuthentication, kConnection };
    struct Row {
        std::uint8_t first, last;
        // The phase the messages belong to. This dispatch runs after login, so authentication
        // messages arrive out of phase and are ignored (RFC 4252 5.1).
        Phase phase;
        void (TSsh2ServerConnection::*handle)(const std::vector<std::uint8_t>& payload);
    };
    static const Row kRows[] = {
        {SSH_MSG_DISCONNECT, SSH_MSG_DISCONNECT, Phase::kAny, &TSsh2ServerConnection::OnPeerDisconnect},
        {SSH_MSG_IGNORE, SSH_MSG_EXT_INFO, Phase::kAny, nullptr},
        {SSH_MSG_KEXINIT, SSH_MSG_KEX_LAST, Phase::kAny, &TSsh2ServerConnection::OnKexMessage},
        {SSH_MSG_USERAUTH_REQUEST, SSH_MSG_USERAUTH_LAST, Phase::kAuthentication, nullptr},
        // Answers to our keep-alive probes, not passed on.
        {SSH_MSG_REQUEST_SUCCESS, SSH_MSG_REQUEST_FAILURE, Phase::kConnection,
         &TSsh2ServerConnection::OnKeepAliveAnswer},
        {SSH_MSG_GLOBAL_REQUEST, SSH_MSG_CONNECTION_LAST, Phase::kConnection,
         &TSsh2ServerConnection::OnConnectionMessage},
    };
    const Phase phase = Phase::kConnection;  // this dispatch runs only after login
    const std::uint8_t type = payload[0];
    try {
        for (const Row& row : kRows) {
            if (type < row.first || type > row.last) continue;
            if (row.handle && (row.phase == Phase::kAny || row.phase == phase)) (this->*row.handle)(payload);
            return;
        }
        Unimplemented();
    } catch (const std::exception& e) {
        if (type >= SSH_MSG_KEXINIT && type <= SSH_MSG_KEX_LAST) {
            // A failed re-exchange leaves no usable keys: tell the peer and close.
            FatalPacketError(e, SSH_DISCONNECT_KEY_EXCHANGE_FAILED);
            return;
        }
        if (on_error_) on_error_(e);
    }
}

void TSsh2ServerConnection::OnPeerDisconnect(const std::vector<std::uint8_t>&) { Close(); }

void TSsh2ServerConnection::OnKeepAliveAnswer(const std::vector<std::uint8_t>&) { keepalive_unanswered_ = 0; }

void TSsh2ServerConnection::OnConnectionMessage(const std::vector<std::uint8_t>& payload) {
    if (!service_) return;
    try {
        service_->HandlePayload(payload.data(), payload.size());
    } catch (const net::WireError&) {
        RethrowAsEngineError();
    }
}

void TSsh2ServerConnection::OnKexMessage(const std::vector<std::uint8_t>& payload) {
    bool finished = false;
    {
        std::lock_guard lock(send_mutex_);
        if (!exchanger_ && payload[0] == SSH_MSG_KEXINIT) {
            exchanger_ = std::make_unique<TServerKeyExchanger>(MakeKexParams());
            in_kex_ = true;
            sent_bytes_ = 0;
        }
        if (!exchanger_) return;  // a key exchange message outside an exchange
        try {
            finished = HandleKexLocked(payload);
        } catch (const net::WireError&) {
            RethrowAsEngineError();
        }
    }
    if (finished && service_) service_->KeyExchangeDone();
}

void TSsh2ServerConnection::Unimplemented() {
    // RFC 4253 11.4: an unrecognised message is answered, never dropped in silence.
    net::WireWriter w;
    w.U8(SSH_MSG_UNIMPLEMENTED).U32(last_sequence_);
    SendPayload(w.Take());
}

void TSsh2ServerConnection::FatalPacketError(const std::exception& e, std::uint32_t reason) {
    if (on_error_) on_error_(e);
    {
        std::lock_guard lock(send_mutex_);
        if (closed_) return;
        // Keys may be half-switched; no held payload may follow the DISCONNECT.
        held_.clear();
        held_bytes_ = 0;
        kex_out_ = false;
        net::WireWriter w;
        w.U8(SSH_MSG_DISCONNECT).U32(reason).String(e.what()).String("");
        WriteLocked(w.Data());
        CloseAfterFlushLocked();
    }
}

void TSsh2ServerConnection::FinishClose() {
    Close();
    keepalive_timer_.cancel();
    stall_timer_.cancel();
    if (finished_) return;
    finished_ = true;
    if (service_ && !close_reported_.exchange(true)) service_->ConnectionClosed();
    if (established_ && on_closed_) on_closed_();
    // The service may hold this connection; dropping it here breaks the cycle.
    service_.reset();
    on_closed_ = nullptr;
    on_error_ = nullptr;
}

void TSsh2ServerConnection::ArmKeepAlive() {
    if (params_.ClientAliveInterval < 1 || closed_) return;
    keepalive_timer_.expires_after(std::chrono::seconds(params_.ClientAliveInterval));
    std::weak_ptr<TSsh2ServerConnection> weak = shared_from_this();
    keepalive_timer_.async_wait([weak](const asio::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->closed_) return;
        if (++self->keepalive_unanswered_ > self->params_.ClientAliveCountMax) {
            self->Disconnect(SSH_DISCONNECT_BY_APPLICATION, "Timeout expired, session has not responded");
            return;
        }
        net::WireWriter w;
        w.U8(SSH_MSG_GLOBAL_REQUEST).String("keepalive@com").Bool(true);
        self->SendPayload(w.Take());
        self->ArmKeepAlive();
    });
}

}  // namespace quay::ssh
