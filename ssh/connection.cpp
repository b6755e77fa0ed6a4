// The SSH connection layer of one connection: message dispatch, channel lifetime, session
// requests and the data-flow threads of SFTP sessions, commands and forwardings.
#include "ssh/connection.h"

#include <algorithm>
#include <cctype>

#include "net/wire.h"
#include "platform/limits.h"

namespace quay::ssh {

namespace {

enum : std::uint8_t {
    kGlobalRequest = 80, kRequestSuccess = 81, kRequestFailure = 82, kChannelOpen = 90,
    kOpenConfirmation = 91, kOpenFailure = 92, kWindowAdjust = 93, kChannelData = 94,
    kExtendedData = 95, kChannelEof = 96, kChannelClose = 97, kChannelRequest = 98,
    kChannelSuccess = 99, kChannelFailure = 100,
};
// RFC 4254 section 5.1 reason codes.
constexpr std::uint32_t kProhibited = 1, kConnectFailed = 2, kUnknownType = 3, kResourceShortage = 4;

constexpr char kProhibitedText[] = "Opening channel is administratively prohibited";

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string OpenFailureText(std::uint32_t reason) {
    switch (reason) {
        case kProhibited: return kProhibitedText;
        case kConnectFailed: return "Opening channel failed - connection failed";
        case kUnknownType: return "Opening channel failed - unknown channel type";
        default: return "Opening channel failed with error code " + std::to_string(reason);
    }
}

}  // namespace

TSSHConnectionLayer::TSSHConnectionLayer(ISSHTransportLink& link, TSSHConnectionClient client,
                                         TSSHConnectionOptions options, TSSHConnectionEvents events)
    : link_(link), client_(std::move(client)), options_(options), events_(std::move(events)),
      sftp_handles_(std::make_shared<TSFTPHandleBudget>(TSFTPHandleBudget::ConnectionLimit())) {}

TSSHConnectionLayer::~TSSHConnectionLayer() { ConnectionClosed(); }

void TSSHConnectionLayer::ClientError(const std::string& text) {
    if (events_.OnClientError) events_.OnClientError(text);
}

void TSSHConnectionLayer::Reply(std::uint8_t type, std::uint32_t recipient) {
    net::WireWriter w;
    w.U8(type).U32(recipient);
    link_.SendPayload(w.Take());
}

void TSSHConnectionLayer::OpenFailure(std::uint32_t recipient, std::uint32_t reason) {
    net::WireWriter w;
    w.U8(kOpenFailure).U32(recipient).U32(reason).String("").String("");
    link_.SendPayload(w.Take());
}

bool TSSHConnectionLayer::RunThread(std::function<void()> body) {
    {
        std::lock_guard g(lock_);
        if (closing_) return false;  // the connection is ending: nothing new starts
    }
    std::lock_guard g(threads_lock_);
    // Finished workers are joined here so a long connection does not collect them.
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (*it->done) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        threads_.push_back({std::thread([body = std::move(body), done] {
                                body();
                                *done = true;
                            }),
                            done});
    } catch (const std::system_error& e) {
        // Out of threads: the one channel that asked fails, the connection goes on.
        ClientError(e.what());
        return false;
    }
    return true;
}

std::shared_ptr<TSSHChannel> TSSHConnectionLayer::NewChannel(TSsh2ChannelKind kind) {
    // lock_ held by the caller
    const std::uint32_t id = next_id_++;
    auto ch = std::make_shared<TSSHChannel>();
    ch->Info.Client = client_;
    ch->Info.Channel = std::make_shared<TSsh2Channel>(link_, id, kind, Timeout());
    ch->Info.Channel->OnDisconnectRequest = [this, id] { CloseChannel(id); };
    channels_[id] = ch;
    return ch;
}

std::shared_ptr<TSSHChannel> TSSHConnectionLayer::Find(std::uint32_t local_id) const {
    std::lock_guard g(lock_);
    const auto it = channels_.find(local_id);
    return it == channels_.end() ? nullptr : it->second;
}

void TSSHConnectionLayer::CloseChannel(std::uint32_t local_id) {
    std::shared_ptr<TSSHChannel> ch;
    {
        std::lock_guard g(lock_);
        const auto it = channels_.find(local_id);
        if (it == channels_.end()) return;
        ch = it->second;
        channels_.erase(it);
        pending_.erase(local_id);
    }
    auto& c = *ch->Info.Channel;
    if (c.MarkClosed() && c.Ready()) Reply(kChannelClose, c.RemoteId());
    if (ch->Info.Shell && events_.AfterShellDisconnect) events_.AfterShellDisconnect(client_);
    if (events_.AfterChannelDisconnect) events_.AfterChannelDisconnect(ch->Info);
}

std::vector<TSSHChannelInfo> TSSHConnectionLayer::ChannelInfos() const {
    std::lock_guard g(lock_);
    std::vector<TSSHChannelInfo> out;
    for (const auto& [id, ch] : channels_) out.push_back(ch->Info);
    return out;
}

bool TSSHConnectionLayer::SendToClient(TSSHChannelInfo& info, const std::uint8_t* p, std::size_t n) {
    if (!info.Channel) throw std::runtime_error("SSH channel is not defined");
    return info.Channel->WriteAll(p, n);
}

void TSSHConnectionLayer::HandlePayload(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    net::WireReader in(data + 1, size - 1, "connection message");
    try {
        switch (data[0]) {
            case kGlobalRequest: return GlobalRequest(in);
            case kChannelOpen: return ChannelOpen(in);
            case kOpenConfirmation:
            case kOpenFailure: return ChannelOpenReply(data[0], in);
            case kChannelRequest: return ChannelRequest(in);
            case kExtendedData: return;  // nothing the server reads comes on stderr
            case kRequestSuccess:
            case kRequestFailure: return;
            default:
                if (data[0] < kWindowAdjust || data[0] > kChannelFailure) return link_.Unimplemented();
                break;
        }
        const std::uint32_t recipient = in.U32();
        auto ch = Find(recipient);
        if (!ch) return;  // messages for channels that are gone are ignored
        auto& c = *ch->Info.Channel;
        switch (data[0]) {
            case kWindowAdjust: c.OnWindowAdjust(in.U32()); break;
            case kChannelData: {
                const std::string_view bytes = in.StringView();
                if (!c.OnData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
                    ClientError("Channel data exceeds the window");
                    CloseChannel(recipient);
                }
                break;
            }
            case kChannelEof: {
                bool relayed;
                {
                    std::lock_guard g(lock_);
                    relayed = ch->SessionOpened && (ch->Info.Shell || c.Kind() != ckSession);
                }
                // A relay passes the end on and closes once its far side is done too.
                if (relayed || c.Kind() != ckSession) {
                    c.OnEof();
                    break;
                }
                // The exit status goes out before the SFTP thread can notice the end and
                // close the channel itself.
                c.SendExitStatus(c.WaitExitCode ? static_cast<std::uint32_t>(c.WaitExitCode()) : 0);
                CloseChannel(recipient);
                c.OnEof();
                break;
            }
            case kChannelClose: CloseChannel(recipient); break;
            case kChannelSuccess: break;
            case kChannelFailure:
                if (c.Kind() == ckSession) CloseChannel(recipient);
                break;
            default: break;
        }
    } catch (const net::WireError& e) {
        ClientError(e.what());
    }
}

void TSSHConnectionLayer::KeyExchangeDone() {
    std::vector<std::shared_ptr<TSSHChannel>> all;
    {
        std::lock_guard g(lock_);
        for (const auto& [id, ch] : channels_) all.push_back(ch);
    }
    for (const auto& ch : all) ch->Info.Channel->KeyExchangeDone();
}

void TSSHConnectionLayer::GlobalRequest(net::WireReader& in) {
    const std::string name = in.String();
    const bool want_reply = in.Bool();
    auto reply = [&](bool ok, std::uint32_t port = 0) {
        if (!want_reply) return;
        net::WireWriter w;
        w.U8(ok ? kRequestSuccess : kRequestFailure);
        if (ok && port) w.U32(port);
        link_.SendPayload(w.Take());
    };
    if (name == "tcpip-forward") {
        const std::string address = in.String();
        const std::uint32_t port = in.U32();
        bool allow = client_.AllowRemoteForwarding;
        if (events_.OnRemotePortForwardingRequest) events_.OnRemotePortForwardingRequest(address, port, allow);
        if (!allow) return reply(false);
        auto listener = std::make_unique<TForwardListener>();
        std::string error;
        // The accept hook needs the bound port, known only after Start (port 0 asks for any).
        auto port_slot = std::make_shared<std::uint32_t>(port);
        const bool ok = listener->Start(address, port, [this, address, port_slot](std::unique_ptr<IChannelEndpoint> far) {
            OpenForwardedChannel(*port_slot, address, std::move(far));
        }, error);
        if (!ok) {
            reply(false);
            return ClientError(error);
        }
        const std::uint32_t bound = listener->Port();
        *port_slot = bound;
        {
            std::lock_guard g(lock_);
            if (closing_) return reply(false);
            listener_counts_[bound] = std::make_shared<std::atomic<int>>(0);
            listeners_[bound] = std::move(listener);
        }
        return reply(true, port == 0 ? bound : 0);
    }
    if (name == "cancel-tcpip-forward") {
        const std::string address = in.String();
        const std::uint32_t port = in.U32();
        if (events_.OnCancelRemotePortForwardingRequest) events_.OnCancelRemotePortForwardingRequest(address, port);
        std::unique_ptr<TForwardListener> stopped;
        {
            std::lock_guard g(lock_);
            if (auto it = listeners_.find(port); it != listeners_.end()) {
                stopped = std::move(it->second);
                listeners_.erase(it);
            }
        }
        if (stopped) stopped->Stop();
        return reply(true);
    }
    reply(false);
}

void TSSHConnectionLayer::ChannelOpen(net::WireReader& in) {
    const std::string type = in.String();
    const std::uint32_t sender = in.U32();
    const std::uint32_t window = in.U32();
    const std::uint32_t max_packet = in.U32();
    if (type != "session" && type != "direct-tcpip")
        return OpenFailure(sender, type == "forwarded-tcpip" ? kProhibited : kUnknownType);
    // A peer announcing packets of 0 bytes could never be sent anything.
    if (max_packet == 0) return OpenFailure(sender, kProhibited);
    std::string host;
    std::uint32_t port = 0;
    if (type == "direct-tcpip") {
        host = in.String();
        port = in.U32();
        in.String();  // originator address and port: informational
        in.U32();
        if (!client_.AllowLocalForwarding) return OpenFailure(sender, kProhibited);
    }
    std::shared_ptr<TSSHChannel> ch;
    {
        std::lock_guard g(lock_);
        // SECURITY: a client cannot open channels (and their threads) without end.
        if (closing_ || channels_.size() >= limits::kMaxChannelsPerConnection)
            return OpenFailure(sender, kResourceShortage);
        ch = NewChannel(type == "session" ? ckSession : ckLocalForwarding);
    }
    if (type == "direct-tcpip") {
        // Connecting may take up to the time-out: not on the packet thread.
        const bool started = RunThread([this, ch, sender, window, max_packet, host, port] {
            OpenDirectTcpip(ch, sender, window, max_packet, host, port);
        });
        if (!started) {
            {
                std::lock_guard g(lock_);
                channels_.erase(ch->Info.Channel->LocalId());
            }
            ch->Info.Channel->MarkClosed();
            OpenFailure(sender, kResourceShortage);
        }
        return;
    }
    ch->Info.Session = true;
    Confirm(*ch, sender, window, max_packet);
}

void TSSHConnectionLayer::Confirm(TSSHChannel& ch, std::uint32_t sender, std::uint32_t window,
                                  std::uint32_t max_packet) {
    ch.Info.Channel->Open(sender, window, max_packet);
    bool direct = false;
    if (events_.BeforeChannelConnect) events_.BeforeChannelConnect(ch.Info, direct);
    ch.Info.Direct = direct;
    net::WireWriter w;
    w.U8(kOpenConfirmation).U32(sender).U32(ch.Info.Channel->LocalId())
        .U32(limits::kChannelWindow).U32(limits::kChannelMaxPacket);
    link_.SendPayload(w.Take());
}

void TSSHConnectionLayer::OpenDirectTcpip(const std::shared_ptr<TSSHChannel>& ch,
                                          std::uint32_t sender, std::uint32_t window,
                                          std::uint32_t max_packet, const std::string& host,
                                          std::uint32_t port) {
    const std::uint32_t id = ch->Info.Channel->LocalId();
    bool refused = false;
    std::string error;
    auto far = ConnectTcp(host, port, options_.TimeoutSeconds, refused, error);
    if (!far) {
        {
            std::lock_guard g(lock_);
            channels_.erase(id);
        }
        ch->Info.Channel->MarkClosed();
        return OpenFailure(sender, refused ? kConnectFailed : kProhibited);
    }
    ch->Info.DestHost = host;
    ch->Info.DestPort = port;
    ch->Info.Remote = true;
    Confirm(*ch, sender, window, max_packet);
    if (ch->Info.Direct) return StartDirectRead(ch);
    {
        std::lock_guard g(lock_);
        ch->SessionOpened = true;
    }
    StartRelay(ch, std::move(far), false);
}

void TSSHConnectionLayer::OpenForwardedChannel(std::uint32_t listen_port, const std::string& address,
                                               std::unique_ptr<IChannelEndpoint> far) {
    std::shared_ptr<TSSHChannel> ch;
    {
        std::lock_guard g(lock_);
        auto count = listener_counts_.find(listen_port);
        if (closing_ || count == listener_counts_.end() ||
            *count->second >= static_cast<int>(limits::kMaxForwardedConnections) ||
            channels_.size() >= limits::kMaxChannelsPerConnection)
            return;  // the accepted connection is closed at once
        ++*count->second;
        ch = NewChannel(ckRemoteForwarding);
        ch->Info.DestHost = address;
        ch->Info.DestPort = listen_port;
        pending_[ch->Info.Channel->LocalId()] = std::move(far);
    }
    net::WireWriter w;
    w.U8(kChannelOpen).String("forwarded-tcpip").U32(ch->Info.Channel->LocalId())
        .U32(limits::kChannelWindow).U32(limits::kChannelMaxPacket)
        .String(address).U32(listen_port).String("localhost").U32(4000);
    link_.SendPayload(w.Take());
}

void TSSHConnectionLayer::ChannelOpenReply(std::uint8_t type, net::WireReader& in) {
    const std::uint32_t recipient = in.U32();
    std::shared_ptr<TSSHChannel> ch;
    std::unique_ptr<IChannelEndpoint> far;
    std::shared_ptr<std::atomic<int>> count;
    {
        std::lock_guard g(lock_);
        auto it = pending_.find(recipient);
        if (it == pending_.end()) return;
        far = std::move(it->second);
        pending_.erase(it);
        ch = channels_.at(recipient);
        if (auto c = listener_counts_.find(ch->Info.DestPort); c != listener_counts_.end()) count = c->second;
    }
    auto release = [count] {
        if (count) --*count;
    };
    if (type == kOpenFailure) {
        const std::uint32_t reason = in.U32();
        {
            std::lock_guard g(lock_);
            channels_.erase(recipient);
        }
        ch->Info.Channel->MarkClosed();
        release();
        if (events_.OnChannelError) events_.OnChannelError(ch->Info, OpenFailureText(reason));
        return;
    }
    const std::uint32_t sender = in.U32();
    const std::uint32_t window = in.U32();
    const std::uint32_t max_packet = in.U32();
    if (max_packet == 0) {
        release();
        return CloseChannel(recipient);
    }
    ch->Info.Channel->Open(sender, window, max_packet);
    {
        std::lock_guard g(lock_);
        ch->SessionOpened = true;
    }
    StartRelay(ch, std::move(far), false, release);
}

void TSSHConnectionLayer::ChannelRequest(net::WireReader& in) {
    const std::uint32_t recipient = in.U32();
    const std::string name = in.String();
    const bool want_reply = in.Bool();
    auto ch = Find(recipient);
    if (!ch) return;
    auto& c = *ch->Info.Channel;
    auto reply = [&](bool ok) {
        if (want_reply && c.Ready() && !c.Closed()) Reply(ok ? kChannelSuccess : kChannelFailure, c.RemoteId());
    };
    const bool session = c.Kind() == ckSession;
    const bool shell_kind = EqualsNoCase(name, "env") || EqualsNoCase(name, "pty-req") ||
                            EqualsNoCase(name, "shell") || EqualsNoCase(name, "exec");
    if (shell_kind) {
        if (!options_.ShellEnabled) {
            reply(false);
            return ClientError("Unsupported request type: " + name);
        }
        if (!client_.AllowShell) {
            reply(false);
            CloseChannel(recipient);
            return ClientError(kProhibitedText);
        }
    }
    if (EqualsNoCase(name, "env")) {
        std::string var = in.String();
        std::string value = in.String();
        // Kept with the channel and given to the commands it starts, so that a client
        // cannot change the environment of the server process itself.
        const bool ok = !var.empty() && var.find('=') == std::string::npos &&
                        var.find('\0') == std::string::npos && value.find('\0') == std::string::npos;
        if (ok) c.Environment.emplace_back(std::move(var), std::move(value));
        return reply(ok);
    }
    if (EqualsNoCase(name, "pty-req")) {
        c.TermType = in.String();
        c.Columns = in.U32();
        c.Rows = in.U32();
        c.WidthPixels = in.U32();
        c.HeightPixels = in.U32();
        return reply(true);
    }
    if (EqualsNoCase(name, "exit-status")) {
        c.ExitStatus = in.U32();
        return reply(false);
    }
    if (StartsWithNoCase(name, "keepalive@") || EqualsNoCase(name, "user@example.com")) return reply(true);
    if (!session) return reply(false);
    if (EqualsNoCase(name, "shell")) return OpenSession(*ch, "shell", "", want_reply);
    if (EqualsNoCase(name, "exec")) return OpenSession(*ch, "exec", in.String(), want_reply);
    if (EqualsNoCase(name, "subsystem")) {
        const std::string sub = in.String();
        if (sub != "sftp") {
            reply(false);
            return ClientError("Unsupported session type: " + name + " : " + sub);
        }
        if (!client_.AllowSFTP) {
            reply(false);
            CloseChannel(recipient);
            return ClientError(kProhibitedText);
        }
        return OpenSession(*ch, "sftp", "", want_reply);
    }
    reply(false);
    ClientError("Unsupported session type: " + name);
}

void TSSHConnectionLayer::OpenSession(TSSHChannel& chref, const std::string& kind,
                                      const std::string& arg, bool want_reply) {
    auto& c = *chref.Info.Channel;
    const std::uint32_t id = c.LocalId();
    auto ch = Find(id);
    auto fail = [&] {
        if (want_reply) Reply(kChannelFailure, c.RemoteId());
        CloseChannel(id);
    };
    if (!ch) return;
    {
        std::lock_guard g(lock_);
        if (ch->SessionOpened) {
            // A second "shell", "exec" or "subsystem" on the same channel.
            ch = nullptr;
        } else {
            ch->SessionOpened = true;
        }
    }
    if (!ch) return fail();
    if (kind == "sftp") {
        if (!options_.SFTPServer) return fail();
        if (want_reply) Reply(kChannelSuccess, c.RemoteId());
        return StartSftp(ch);
    }
    if (!options_.ShellEnabled) return fail();
    if (events_.BeforeShellConnect) events_.BeforeShellConnect(client_);
    {
        std::lock_guard g(lock_);
        ch->Info.Shell = true;
    }
    if (ch->Info.Direct) {
        if (want_reply) Reply(kChannelSuccess, c.RemoteId());
        return StartDirectRead(ch);
    }
    auto env = c.Environment;
    if (!c.TermType.empty()) env.emplace_back("TERM", c.TermType);
    if (c.Columns && c.Rows) {
        env.emplace_back("COLUMNS", std::to_string(c.Columns));
        env.emplace_back("LINES", std::to_string(c.Rows));
    }
    std::string error;
    auto process = StartShellProcess(kind == "exec" ? arg : std::string(), env, error);
    if (!process) return fail();
    if (want_reply) Reply(kChannelSuccess, c.RemoteId());
    StartRelay(ch, std::move(process), true);
}

void TSSHConnectionLayer::StartSftp(const std::shared_ptr<TSSHChannel>& ch) {
    const bool started = RunThread([this, ch] {
        auto& c = *ch->Info.Channel;
        TSFTPServerHandler handler(*options_.SFTPServer, c, client_.User, client_.HomePath);
        handler.SetHandleBudget(sftp_handles_);
        // Before version 6, the common clients send SYMLINK as (target, link).
        handler.Session().SwapSymlinkArguments = true;
        std::string error = handler.Run();
        if (!error.empty() && events_.OnChannelError) {
            const std::string detail = c.LastError();
            events_.OnChannelError(ch->Info, detail.empty() ? error : error + ": " + detail);
        }
    });
    if (!started) CloseChannel(ch->Info.Channel->LocalId());
}

void TSSHConnectionLayer::StartRelay(const std::shared_ptr<TSSHChannel>& ch,
                                     std::unique_ptr<IChannelEndpoint> far_end, bool process,
                                     const std::function<void()>& on_end) {
    std::shared_ptr<IChannelEndpoint> far(std::move(far_end));
    auto halves = std::make_shared<std::atomic<int>>(2);
    const std::uint32_t id = ch->Info.Channel->LocalId();
    auto half_done = [this, halves, id, on_end] {
        if (--*halves != 0) return;
        CloseChannel(id);
        if (on_end) on_end();
    };
    auto half_failed = [this, half_done, id] {
        CloseChannel(id);
        half_done();
    };
    // Far side to channel; for a command, its end carries the exit status.
    const bool out_started = RunThread([this, ch, far, process, half_done, id] {
        auto& c = *ch->Info.Channel;
        std::vector<std::uint8_t> buf(32768);
        while (true) {
            const std::size_t n = far->Read(buf.data(), buf.size());
            if (n == 0 || !c.WriteAll(buf.data(), n)) break;
        }
        if (process) {
            int code = 0;
            while (!c.Closed() && !far->Exited(code)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c.SendEof();
            c.SendExitStatus(static_cast<std::uint32_t>(code));
            far->Shutdown();
            CloseChannel(id);
            return half_done();
        }
        c.SendEof();
        half_done();
    });
    if (!out_started) half_failed();
    // Channel to far side.
    const bool in_started = RunThread([ch, far, half_done] {
        auto& c = *ch->Info.Channel;
        std::vector<std::uint8_t> buf(32768);
        while (true) {
            const std::size_t n = c.ReadSome(buf.data(), buf.size());
            if (n == 0 || !far->Write(buf.data(), n)) break;
        }
        far->CloseInput();
        if (c.Closed()) far->Shutdown();
        half_done();
    });
    if (!in_started) {
        far->Shutdown();
        half_failed();
    }
}

void TSSHConnectionLayer::StartDirectRead(const std::shared_ptr<TSSHChannel>& ch) {
    const bool started = RunThread([this, ch] {
        auto& c = *ch->Info.Channel;
        std::vector<std::uint8_t> buf(32768);
        while (true) {
            const std::size_t n = c.ReadSome(buf.data(), buf.size());
            if (n == 0) break;
            if (events_.OnDataFromClient) events_.OnDataFromClient(ch->Info, buf.data(), n);
        }
        CloseChannel(c.LocalId());
    });
    if (!started) CloseChannel(ch->Info.Channel->LocalId());
}

void TSSHConnectionLayer::ConnectionClosed() {
    std::map<std::uint32_t, std::shared_ptr<TSSHChannel>> channels;
    std::map<std::uint32_t, std::unique_ptr<TForwardListener>> listeners;
    {
        std::lock_guard g(lock_);
        closing_ = true;
        channels.swap(channels_);
        listeners.swap(listeners_);
        pending_.clear();
    }
    for (auto& [port, l] : listeners) l->Stop();
    // Wake every data-flow thread; they end on their own and are joined below, and only
    // then are the channels freed (the last reference goes with the thread).
    for (auto& [id, ch] : channels) ch->Info.Channel->MarkClosed();
    for (auto& [id, ch] : channels) {
        if (ch->Info.Shell && events_.AfterShellDisconnect) events_.AfterShellDisconnect(client_);
        if (events_.AfterChannelDisconnect) events_.AfterChannelDisconnect(ch->Info);
    }
    while (true) {
        std::vector<Worker> workers;
        {
            std::lock_guard g(threads_lock_);
            workers.swap(threads_);
        }
        if (workers.empty()) break;
        for (auto& w : workers)
            if (w.thread.joinable()) w.thread.join();
    }
}

}  // namespace quay::ssh
