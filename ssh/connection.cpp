// The SSH connection layer of one connection: message dispatch, channel lifetime, session
// requests and the data-flow threads of subsystems. The relays of shells, commands and
// forwardings are in connection_relays.cpp.
#include "ssh/connection.h"

#include <algorithm>
#include <cctype>

#include "net/wire.h"
#include "platform/limits.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh {

namespace {

// Sizes are compared first. Each char goes through unsigned char before tolower, which keeps
// negative chars defined.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Case-insensitive prefix test, so "KeepAlive@x" matches "keepalive@".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// link is held by reference, not owned, and must outlive the layer.
SSHConnectionLayer::SSHConnectionLayer(ISSHTransportLink& link, SSHConnectionClient client,
                                       SSHConnectionOptions options, SSHConnectionEvents events)
    : link_(link), client_(std::move(client)), options_(std::move(options)), events_(std::move(events)) {}

// Runs the full shutdown so that every worker is joined before the members it uses are destroyed.
// A second run after the transport's own call finds the maps and the thread list empty.
SSHConnectionLayer::~SSHConnectionLayer() { ConnectionClosed(); }

void SSHConnectionLayer::ClientError(const std::string& text) {
    if (events_.OnClientError) events_.OnClientError(text);
}

// Used for CHANNEL_SUCCESS, CHANNEL_FAILURE and CHANNEL_CLOSE. recipient is the peer's channel
// number.
void SSHConnectionLayer::Reply(std::uint8_t type, std::uint32_t recipient) {
    net::WireWriter w;
    w.U8(type).U32(recipient);
    link_.SendPayload(w.Take());
}

// Sends the reason code with an empty description and an empty language tag.
void SSHConnectionLayer::OpenFailure(std::uint32_t recipient, std::uint32_t reason) {
    net::WireWriter w;
    w.U8(SSH_MSG_CHANNEL_OPEN_FAILURE).U32(recipient).U32(reason).String("").String("");
    link_.SendPayload(w.Take());
}

bool SSHConnectionLayer::RunThread(std::function<void()> body) {
    {
        std::lock_guard g(lock_);
        if (closing_) return false;  // the connection is ending: nothing new starts
    }
    // threads_lock_ is taken only after lock_ is released, so the two are never held together
    // here.
    std::lock_guard g(threads_lock_);
    // Finished workers are joined here so a long connection does not collect them.
    for (auto it = threads_.begin(); it != threads_.end();) {
        // done is set only after the body returns, so this join does not wait.
        if (*it->done) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    // The flag is shared between the worker and its list entry, so the list can tell finished
    // workers from running ones.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // The std::thread constructor throws std::system_error when no thread can be created.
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

std::shared_ptr<TSSHChannel> SSHConnectionLayer::NewChannel(Ssh2ChannelKind kind) {
    // lock_ held by the caller
    const std::uint32_t id = next_id_++;
    auto ch = std::make_shared<TSSHChannel>();
    ch->Info.Client = client_;
    ch->Info.Channel = std::make_shared<TSsh2Channel>(link_, id, kind, Timeout());
    // The callback closes by id rather than by pointer, so a request on a channel already removed
    // does nothing.
    ch->Info.Channel->OnDisconnectRequest = [this, id] { CloseChannel(id); };
    channels_[id] = ch;
    return ch;
}

std::shared_ptr<TSSHChannel> SSHConnectionLayer::Find(std::uint32_t local_id) const {
    std::lock_guard g(lock_);
    const auto it = channels_.find(local_id);
    return it == channels_.end() ? nullptr : it->second;
}

// Removal under lock_ makes this idempotent: a second call returns at the lookup. The relay
// stopper is moved out so that it runs only once.
void SSHConnectionLayer::CloseChannel(std::uint32_t local_id) {
    std::shared_ptr<TSSHChannel> ch;
    std::function<void()> stop_relay;
    {
        std::lock_guard g(lock_);
        const auto it = channels_.find(local_id);
        if (it == channels_.end()) return;
        ch = it->second;
        channels_.erase(it);
        pending_.erase(local_id);
        stop_relay = std::move(ch->StopRelay);
    }
    auto& c = *ch->Info.Channel;
    // CHANNEL_CLOSE is sent only when MarkClosed returns true and Ready() holds, since RemoteId is
    // the peer's number.
    if (c.MarkClosed() && c.Ready()) Reply(SSH_MSG_CHANNEL_CLOSE, c.RemoteId());
    // The stopper and the events below are called with lock_ released.
    if (stop_relay) stop_relay();
    if (ch->Info.Shell && events_.AfterShellDisconnect) events_.AfterShellDisconnect(client_);
    if (events_.AfterChannelDisconnect) events_.AfterChannelDisconnect(ch->Info);
}

std::vector<TSSHChannelInfo> SSHConnectionLayer::ChannelInfos() const {
    std::lock_guard g(lock_);
    std::vector<TSSHChannelInfo> out;
    // Copies each Info, so the caller gets a snapshot that later changes do not touch.
    for (const auto& [id, ch] : channels_) out.push_back(ch->Info);
    return out;
}

bool SSHConnectionLayer::SendToClient(TSSHChannelInfo& info, const std::uint8_t* p, std::size_t n) {
    if (!info.Channel) throw std::runtime_error("SSH channel is not defined");
    return info.Channel->WriteAll(p, n);
}

void SSHConnectionLayer::HandlePayload(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // The first byte is the message type, and the reader covers the rest. An empty payload is
    // dropped at the check above.
    net::WireReader in(data + 1, size - 1, "connection message");
    try {
        switch (data[0]) {
            case SSH_MSG_GLOBAL_REQUEST: return GlobalRequest(in);
            case SSH_MSG_CHANNEL_OPEN: return ChannelOpen(in);
            case SSH_MSG_CHANNEL_OPEN_CONFIRMATION:
            case SSH_MSG_CHANNEL_OPEN_FAILURE: return ChannelOpenReply(data[0], in);
            case SSH_MSG_CHANNEL_REQUEST: return ChannelRequest(in);
            case SSH_MSG_CHANNEL_EXTENDED_DATA: return;  // nothing the server reads comes on stderr
            case SSH_MSG_REQUEST_SUCCESS:
            // Replies to global requests are ignored.
            case SSH_MSG_REQUEST_FAILURE: return;
            default:
                // Types outside the per-channel range WINDOW_ADJUST..FAILURE get UNIMPLEMENTED.
                // Types inside the range fall through to the switch on the channel below.
                if (data[0] < SSH_MSG_CHANNEL_WINDOW_ADJUST || data[0] > SSH_MSG_CHANNEL_FAILURE)
                    return link_.Unimplemented();
                break;
        }
        // The recipient is this side's local id, as given in the open confirmation.
        const std::uint32_t recipient = in.U32();
        auto ch = Find(recipient);
        if (!ch) return;  // messages for channels that are gone are ignored
        auto& c = *ch->Info.Channel;
        switch (data[0]) {
            case SSH_MSG_CHANNEL_WINDOW_ADJUST: c.OnWindowAdjust(in.U32()); break;
            case SSH_MSG_CHANNEL_DATA: {
                const std::string_view bytes = in.StringView();
                // OnData returns false when the data exceeds the window granted. The channel is
                // then closed.
                if (!c.OnData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
                    ClientError("Channel data exceeds the window");
                    CloseChannel(recipient);
                }
                break;
            }
            case SSH_MSG_CHANNEL_EOF: {
                bool relayed;
                {
                    std::lock_guard g(lock_);
                    // Read under lock_ because OpenSession writes SessionOpened under it.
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
                // The order is exit status, then close, then end of input.
                CloseChannel(recipient);
                c.OnEof();
                break;
            }
            case SSH_MSG_CHANNEL_CLOSE: CloseChannel(recipient); break;
            case SSH_MSG_CHANNEL_SUCCESS: break;
            case SSH_MSG_CHANNEL_FAILURE:
                // A refused request closes a session channel. On other kinds it is ignored.
                if (c.Kind() == ckSession) CloseChannel(recipient);
                break;
            default: break;
        }
    } catch (const net::WireError& e) {
        ClientError(e.what());
    }
}

void SSHConnectionLayer::KeyExchangeDone() {
    // Channels are collected under lock_, and each is told outside it.
    std::vector<std::shared_ptr<TSSHChannel>> all;
    {
        std::lock_guard g(lock_);
        for (const auto& [id, ch] : channels_) all.push_back(ch);
    }
    for (const auto& ch : all) ch->Info.Channel->KeyExchangeDone();
}

void SSHConnectionLayer::ChannelOpen(net::WireReader& in) {
    const std::string type = in.String();
    const std::uint32_t sender = in.U32();
    const std::uint32_t window = in.U32();
    const std::uint32_t max_packet = in.U32();
    // A client may not open "forwarded-tcpip", which is refused as prohibited. Any other type is
    // reported as unknown.
    if (type != "session" && type != "direct-tcpip")
        return OpenFailure(
            sender, type == "forwarded-tcpip" ? SSH_OPEN_ADMINISTRATIVELY_PROHIBITED : SSH_OPEN_UNKNOWN_CHANNEL_TYPE);
    // A peer announcing packets of 0 bytes could never be sent anything.
    if (max_packet == 0) return OpenFailure(sender, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
    std::string host;
    std::uint32_t port = 0;
    if (type == "direct-tcpip") {
        host = in.String();
        port = in.U32();
        in.String();  // originator address and port: informational
        in.U32();
        if (!client_.AllowLocalForwarding) return OpenFailure(sender, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
    }
    std::shared_ptr<TSSHChannel> ch;
    {
        std::lock_guard g(lock_);
        // SECURITY: a client cannot open channels (and their threads) without end.
        if (closing_ || channels_.size() >= limits::kMaxChannelsPerConnection)
            return OpenFailure(sender, SSH_OPEN_RESOURCE_SHORTAGE);
        // The limit check and the insertion happen under one hold of lock_.
        ch = NewChannel(type == "session" ? ckSession : ckLocalForwarding);
    }
    if (type == "direct-tcpip") {
        // Connecting may take up to the time-out: not on the packet thread.
        const bool started = RunThread([this, ch, sender, window, max_packet, host, port] {
            OpenDirectTcpip(ch, sender, window, max_packet, host, port);
        });
        // The channel was never confirmed, so it is removed directly instead of through
        // CloseChannel, and no CHANNEL_CLOSE goes out.
        if (!started) {
            {
                std::lock_guard g(lock_);
                channels_.erase(ch->Info.Channel->LocalId());
            }
            ch->Info.Channel->MarkClosed();
            OpenFailure(sender, SSH_OPEN_RESOURCE_SHORTAGE);
        }
        return;
    }
    // Session channels are confirmed at once. Their work starts later with a "shell", "exec" or
    // "subsystem" request.
    ch->Info.Session = true;
    Confirm(*ch, sender, window, max_packet);
}

void SSHConnectionLayer::Confirm(TSSHChannel& ch, std::uint32_t sender, std::uint32_t window,
                                 std::uint32_t max_packet) {
    // Open records the peer's id, window and packet size. The confirmation advertises this side's
    // own window and packet size from limits.
    ch.Info.Channel->Open(sender, window, max_packet);
    bool direct = false;
    // direct starts false, and only the hook can turn direct mode on.
    if (events_.BeforeChannelConnect) events_.BeforeChannelConnect(ch.Info, direct);
    ch.Info.Direct = direct;
    net::WireWriter w;
    w.U8(SSH_MSG_CHANNEL_OPEN_CONFIRMATION)
        .U32(sender)
        .U32(ch.Info.Channel->LocalId())
        .U32(limits::kChannelWindow)
        .U32(limits::kChannelMaxPacket);
    link_.SendPayload(w.Take());
}

void SSHConnectionLayer::ChannelRequest(net::WireReader& in) {
    const std::uint32_t recipient = in.U32();
    const std::string name = in.String();
    const bool want_reply = in.Bool();
    auto ch = Find(recipient);
    if (!ch) return;
    auto& c = *ch->Info.Channel;
    // A reply is sent only when one was asked for and the channel is confirmed and not closed.
    auto reply = [&](bool ok) {
        if (want_reply && c.Ready() && !c.Closed())
            Reply(ok ? SSH_MSG_CHANNEL_SUCCESS : SSH_MSG_CHANNEL_FAILURE, c.RemoteId());
    };
    const bool session = c.Kind() == ckSession;
    // These four requests need both the shell switch and the client's shell permission. Without
    // the permission the channel is closed too.
    const bool shell_kind = EqualsNoCase(name, "env") || EqualsNoCase(name, "pty-req") || EqualsNoCase(name, "shell") ||
                            EqualsNoCase(name, "exec");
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
        const bool ok = !var.empty() && var.find('=') == std::string::npos && var.find('\0') == std::string::npos &&
                        value.find('\0') == std::string::npos;
        if (ok) c.Environment.emplace_back(std::move(var), std::move(value));
        return reply(ok);
    }
    if (EqualsNoCase(name, "pty-req")) {
        // The terminal-modes string that follows the sizes is not read.
        c.TermType = in.String();
        c.Columns = in.U32();
        c.Rows = in.U32();
        c.WidthPixels = in.U32();
        c.HeightPixels = in.U32();
        return reply(true);
    }
    if (EqualsNoCase(name, "exit-status")) {
        c.ExitStatus = in.U32();
        // The status is stored, but the request is answered with failure.
        return reply(false);
    }
    // These are answered with success on any channel kind.
    if (StartsWithNoCase(name, "keepalive@") || EqualsNoCase(name, "user@example.com")) return reply(true);
    // Everything below applies only to session channels.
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

void SSHConnectionLayer::OpenSession(TSSHChannel& chref, const std::string& kind, const std::string& arg,
                                     bool want_reply) {
    auto& c = *chref.Info.Channel;
    const std::uint32_t id = c.LocalId();
    // The lookup by id stops work on a channel closed before this point.
    auto ch = Find(id);
    // Sends CHANNEL_FAILURE if a reply was asked for, then closes the channel.
    auto fail = [&] {
        if (want_reply) Reply(SSH_MSG_CHANNEL_FAILURE, c.RemoteId());
        CloseChannel(id);
    };
    if (!ch) return;
    {
        std::lock_guard g(lock_);
        // Setting the flag under lock_ lets only the first session request on a channel win.
        if (ch->SessionOpened) {
            // A second "shell", "exec" or "subsystem" on the same channel.
            ch = nullptr;
        } else {
            ch->SessionOpened = true;
        }
    }
    if (!ch) return fail();
    if (kind == "sftp") {
        if (!options_.Sftp) return fail();
        // The success reply goes out before the thread starts, so it comes before any subsystem
        // data.
        if (want_reply) Reply(SSH_MSG_CHANNEL_SUCCESS, c.RemoteId());
        return StartSubsystem(ch, options_.Sftp);
    }
    if (!options_.ShellEnabled) return fail();
    // "exec" passes its command, and "shell" passes an empty string.
    if (!StartShell(ch, kind == "exec" ? arg : std::string(), want_reply)) fail();
}

void SSHConnectionLayer::StartSubsystem(const std::shared_ptr<TSSHChannel>& ch, const ChannelSubsystem& run) {
    // `run` is one of options_, which outlives every data-flow thread (joined on close).
    const bool started = RunThread([this, ch, &run] {
        auto& c = *ch->Info.Channel;
        // An empty string means success. An error is reported together with the channel's last
        // error when there is one.
        const std::string error = run(c);
        if (!error.empty() && events_.OnChannelError) {
            const std::string detail = c.LastError();
            events_.OnChannelError(ch->Info, detail.empty() ? error : error + ": " + detail);
        }
    });
    // A channel that got no thread is closed.
    if (!started) CloseChannel(ch->Info.Channel->LocalId());
}

void SSHConnectionLayer::ConnectionClosed() {
    std::map<std::uint32_t, std::shared_ptr<TSSHChannel>> channels;
    std::map<std::uint32_t, std::unique_ptr<ForwardListener>> listeners;
    std::vector<std::function<void()>> stop_relays;
    {
        std::lock_guard g(lock_);
        // With closing_ set, RunThread and ChannelOpen refuse new work.
        closing_ = true;
        channels.swap(channels_);
        for (auto& [id, ch] : channels)
            if (ch->StopRelay) stop_relays.push_back(std::move(ch->StopRelay));
        listeners.swap(listeners_);
        pending_.clear();
    }
    // Listeners are stopped after lock_ is released.
    for (auto& [port, l] : listeners) l->Stop();
    // Wake every data-flow thread; they end on their own and are joined below, and only
    // then are the channels freed (the last reference goes with the thread).
    for (auto& [id, ch] : channels) ch->Info.Channel->MarkClosed();
    for (auto& stop : stop_relays) stop();
    for (auto& [id, ch] : channels) {
        if (ch->Info.Shell && events_.AfterShellDisconnect) events_.AfterShellDisconnect(client_);
        if (events_.AfterChannelDisconnect) events_.AfterChannelDisconnect(ch->Info);
    }
    // Repeats until the list is empty, catching any worker that was added while earlier ones were
    // being joined.
    while (true) {
        std::vector<Worker> workers;
        {
            std::lock_guard g(threads_lock_);
            workers.swap(threads_);
        }
        if (workers.empty()) break;
        // Workers already joined by RunThread were removed from the list, and the joinable check
        // skips any left without a thread.
        for (auto& w : workers)
            if (w.thread.joinable()) w.thread.join();
    }
}

}  // namespace quay::ssh
