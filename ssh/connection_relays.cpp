// The relays of the connection layer, which the product leaves switched off: shells and
// commands on a child process, TCP forwarding in both directions, and direct mode, where the
// application moves a channel's data itself. Each relay runs on data-flow threads of its own.
#include "ssh/connection.h"

#include "net/wire.h"
#include "platform/limits.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh {

namespace {

// Turns an SSH_MSG_CHANNEL_OPEN_FAILURE reason into the text handed to OnChannelError. The three
// known codes get fixed texts, and any other code is reported by number; for example, reason 9
// gives "Opening channel failed with error code 9".
std::string OpenFailureText(std::uint32_t reason) {
    switch (reason) {
        case SSH_OPEN_ADMINISTRATIVELY_PROHIBITED: return SSHConnectionLayer::kProhibitedText;
        case SSH_OPEN_CONNECT_FAILED: return "Opening channel failed - connection failed";
        case SSH_OPEN_UNKNOWN_CHANNEL_TYPE: return "Opening channel failed - unknown channel type";
        default: return "Opening channel failed with error code " + std::to_string(reason);
    }
}

}  // namespace

// Only the tcpip-forward and cancel-tcpip-forward requests are served. Any other name falls to the
// end and gets a failure reply, but only if the client asked for a reply.
void SSHConnectionLayer::GlobalRequest(net::WireReader& in) {
    const std::string name = in.String();
    const bool want_reply = in.Bool();
    // Nothing is sent when want_reply is false. The port is added only to a success reply, and
    // only when it is nonzero, which the caller arranges only when the client asked for port 0.
    auto reply = [&](bool ok, std::uint32_t port = 0) {
        if (!want_reply) return;
        net::WireWriter w;
        w.U8(ok ? SSH_MSG_REQUEST_SUCCESS : SSH_MSG_REQUEST_FAILURE);
        if (ok && port) w.U32(port);
        link_.SendPayload(w.Take());
    };
    if (name == "tcpip-forward") {
        const std::string address = in.String();
        const std::uint32_t port = in.U32();
        // The account's permission is the default, and the OnRemotePortForwardingRequest hook may
        // change it either way before any listener is made.
        bool allow = client_.AllowRemoteForwarding;
        if (events_.OnRemotePortForwardingRequest) events_.OnRemotePortForwardingRequest(address, port, allow);
        if (!allow) return reply(false);
        auto listener = std::make_unique<ForwardListener>();
        std::string error;
        // The accept hook needs the bound port, known only after Start (port 0 asks for any).
        auto port_slot = std::make_shared<std::uint32_t>(port);
        const bool ok = listener->Start(
            address, port,
            [this, address, port_slot](std::unique_ptr<IChannelEndpoint> far) {
                OpenForwardedChannel(*port_slot, address, std::move(far));
            },
            error);
        if (!ok) {
            reply(false);
            return ClientError(error);
        }
        const std::uint32_t bound = listener->Port();
        *port_slot = bound;
        {
            std::lock_guard g(lock_);
            if (closing_) return reply(false);
            // Each listener gets a fresh connection counter keyed by its bound port.
            // OpenForwardedChannel checks it against the cap, and the release in ChannelOpenReply
            // lowers it again.
            listener_counts_[bound] = std::make_shared<std::atomic<int>>(0);
            listeners_[bound] = std::move(listener);
        }
        // For example, a request for port 0 that bound 40000 gets a success reply carrying 40000,
        // while a request for port 2222 gets success with no port.
        return reply(true, port == 0 ? bound : 0);
    }
    if (name == "cancel-tcpip-forward") {
        const std::string address = in.String();
        const std::uint32_t port = in.U32();
        if (events_.OnCancelRemotePortForwardingRequest) events_.OnCancelRemotePortForwardingRequest(address, port);
        // The listener is moved out under the lock and stopped after the lock is released, so Stop
        // never runs with lock_ held. The lookup uses only the port, and the reply is success even
        // when no listener existed.
        std::unique_ptr<ForwardListener> stopped;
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

// Returns false without any reply when the process cannot start, which leaves the answer to the
// caller.
bool SSHConnectionLayer::StartShell(const std::shared_ptr<TSSHChannel>& ch, const std::string& command,
                                    bool want_reply) {
    auto& c = *ch->Info.Channel;
    if (events_.BeforeShellConnect) events_.BeforeShellConnect(client_);
    {
        std::lock_guard g(lock_);
        ch->Info.Shell = true;
    }
    if (ch->Info.Direct) {
        if (want_reply) Reply(SSH_MSG_CHANNEL_SUCCESS, c.RemoteId());
        StartDirectRead(ch);
        return true;
    }
    // The child's environment is what env requests gathered, plus TERM from the pty request.
    // COLUMNS and LINES are added only when both sizes are nonzero; for example, 80x24 adds
    // COLUMNS=80 and LINES=24.
    auto env = c.Environment;
    if (!c.TermType.empty()) env.emplace_back("TERM", c.TermType);
    if (c.Columns && c.Rows) {
        env.emplace_back("COLUMNS", std::to_string(c.Columns));
        env.emplace_back("LINES", std::to_string(c.Rows));
    }
    std::string error;
    auto process = StartShellProcess(command, env, error);
    if (!process) return false;
    // Success is sent before the relay threads start, so it precedes any output from the process.
    if (want_reply) Reply(SSH_MSG_CHANNEL_SUCCESS, c.RemoteId());
    StartRelay(ch, std::move(process), true);
    return true;
}

// The channel is already in channels_ on entry. A failed connect must remove it and mark it closed
// before the open failure goes out.
void SSHConnectionLayer::OpenDirectTcpip(const std::shared_ptr<TSSHChannel>& ch, std::uint32_t sender,
                                         std::uint32_t window, std::uint32_t max_packet, const std::string& host,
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
        // A refused connection is reported as connect-failed, and any other failure as
        // administratively prohibited.
        return OpenFailure(sender, refused ? SSH_OPEN_CONNECT_FAILED : SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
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

// Runs on a listener's accept path. The accepted connection waits in pending_ under the new
// channel's id until ChannelOpenReply sees the client's answer to this forwarded-tcpip open.
void SSHConnectionLayer::OpenForwardedChannel(std::uint32_t listen_port, const std::string& address,
                                              std::unique_ptr<IChannelEndpoint> far) {
    std::shared_ptr<TSSHChannel> ch;
    {
        std::lock_guard g(lock_);
        auto count = listener_counts_.find(listen_port);
        // The open is refused if the layer is closing, if the forward was cancelled (its counter
        // is gone), if the listener's cap is reached, or if the connection is full; returning
        // drops `far`.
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
    w.U8(SSH_MSG_CHANNEL_OPEN)
        .String("forwarded-tcpip")
        .U32(ch->Info.Channel->LocalId())
        .U32(limits::kChannelWindow)
        .U32(limits::kChannelMaxPacket)
        .String(address)
        .U32(listen_port)
        .String("localhost")
        .U32(4000);
    link_.SendPayload(w.Take());
}

// Only ids found in pending_ are handled; confirmations or failures for any other id are ignored
// here.
void SSHConnectionLayer::ChannelOpenReply(std::uint8_t type, net::WireReader& in) {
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
        // DestPort holds the listen port, which keys the counter. If the forward was cancelled in
        // between, count stays null and release does nothing.
        ch = channels_.at(recipient);
        if (auto c = listener_counts_.find(ch->Info.DestPort); c != listener_counts_.end()) count = c->second;
    }
    auto release = [count] {
        if (count) --*count;
    };
    if (type == SSH_MSG_CHANNEL_OPEN_FAILURE) {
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
    // A zero maximum packet size leaves no room for data, so the channel is closed instead of
    // relayed.
    if (max_packet == 0) {
        release();
        return CloseChannel(recipient);
    }
    ch->Info.Channel->Open(sender, window, max_packet);
    {
        std::lock_guard g(lock_);
        ch->SessionOpened = true;
    }
    // Passing release as on_end frees the listener's slot only after both directions have
    // finished.
    StartRelay(ch, std::move(far), false, release);
}

// Runs one thread per direction. halves counts the directions still running; when it falls from 1
// to 0 the channel closes and on_end runs, exactly once.
void SSHConnectionLayer::StartRelay(const std::shared_ptr<TSSHChannel>& ch, std::unique_ptr<IChannelEndpoint> far_end,
                                    bool process, const std::function<void()>& on_end) {
    std::shared_ptr<IChannelEndpoint> far(std::move(far_end));
    auto halves = std::make_shared<std::atomic<int>>(2);
    const std::uint32_t id = ch->Info.Channel->LocalId();
    bool gone;
    {
        std::lock_guard g(lock_);
        gone = channels_.find(id) == channels_.end();
        // A weak reference: the far end still goes with the last relay thread.
        if (!gone)
            ch->StopRelay = [weak = std::weak_ptr<IChannelEndpoint>(far)] {
                if (auto f = weak.lock()) f->Shutdown();
            };
    }
    // If the channel was removed before the relay began, no StopRelay is installed and the far end
    // is shut down at once, so both threads end promptly.
    if (gone) far->Shutdown();
    auto half_done = [this, halves, id, on_end] {
        if (--*halves != 0) return;
        CloseChannel(id);
        if (on_end) on_end();
    };
    // A direction whose thread could not start closes the channel and counts itself as done, so
    // the other direction's end still brings halves to zero.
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
        // For a process, EOF and the exit status go out only after the child exits. The channel is
        // then closed without waiting for the input direction.
        if (process) {
            int code = 0;
            far->WaitExited(code);  // the channel's close ends the wait (StopRelay)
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
        // Closing the far end's input passes the client's EOF on. If the channel itself has
        // closed, the far end is also shut down so the output thread stops reading.
        far->CloseInput();
        if (c.Closed()) far->Shutdown();
        half_done();
    });
    if (!in_started) {
        far->Shutdown();
        half_failed();
    }
}

// There is no far end here: each block read is handed to OnDataFromClient. The channel closes when
// ReadSome returns 0 or when the thread fails to start.
void SSHConnectionLayer::StartDirectRead(const std::shared_ptr<TSSHChannel>& ch) {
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

}  // namespace quay::ssh
