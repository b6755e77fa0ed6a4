// Listening, connection threads, the read-and-dispatch loop and running a handler.
#include "ftp/server.h"

#include "ftp/path_resolve.h"
#include "platform/memory.h"

#include <random>
#include <stdexcept>
#include <thread>

namespace quay::ftp {

using Clock = std::chrono::steady_clock;

TFTPServer::TFTPServer() = default;

TFTPServer::~TFTPServer() { SetActive(false); }

void TFTPServer::SetPASVBoundPortMin(std::uint16_t v) {
    if (pasv_max_ != 0 && v >= pasv_max_)
        throw std::invalid_argument("PASVBoundPortMin must be less than PASVBoundPortMax.");
    pasv_min_ = v;
}

void TFTPServer::SetPASVBoundPortMax(std::uint16_t v) {
    if (pasv_min_ != 0 && v <= pasv_min_)
        throw std::invalid_argument("PASVBoundPortMax must be greater than PASVBoundPortMin.");
    pasv_max_ = v;
}

std::size_t TFTPServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(list_mutex_);
    return contexts_.size();
}

std::vector<std::string> TFTPServer::PeerAddresses() const {
    std::lock_guard<std::mutex> lock(list_mutex_);
    std::vector<std::string> peers;
    peers.reserve(contexts_.size());
    for (const auto& ctx : contexts_) peers.push_back(ctx->PeerIP());
    return peers;
}

void TFTPServer::SetActive(bool active) {
    if (active == active_) return;
    if (active) {
        // From here on large listings and transfers give their memory back when done.
        platform::ReleaseFreeMemory();
        std::vector<Binding> bindings = Bindings;
        if (bindings.empty()) {
            bindings.push_back({"", DefaultPort, net::IpVersion::v4});
            if (net::IpVersionSupported(net::IpVersion::v6)) bindings.push_back({"", DefaultPort, net::IpVersion::v6});
        }
        std::vector<net::Socket> sockets;
        for (const auto& b : bindings) {
            // With port 0 the first binding picks a free port and the others follow it, so
            // both families answer on one port. What was bound so far closes on a throw.
            const std::uint16_t p = b.Port == 0 && !sockets.empty() && Bindings.empty()
                                        ? net::LocalEndpoint(sockets.front().Fd()).port
                                        : b.Port;
            sockets.push_back(net::ListenOn(b.Address, p, b.Version, ListenQueue));
        }
        listener_.Start(
            std::move(sockets), [this](net::Socket s) { Accept(std::move(s)); },
            [this](const std::string& e) {
                if (OnListenException) OnListenException(e);
            });
        active_ = true;
        return;
    }
    listener_.Stop();
    {
        std::unique_lock<std::mutex> lock(list_mutex_);
        for (auto& ctx : contexts_) ctx->StopFromOutside();
        // Threads end promptly once their sockets are shut down; wait for every one so
        // that no thread outlives the server.
        list_cv_.wait(lock, [this] { return running_ == 0; });
    }
    active_ = false;
}

void TFTPServer::Accept(net::Socket socket) {
    // Replies are whole lines written once each; a reply held back behind the previous
    // unacknowledged one would wait for the client's delayed acknowledgement.
    net::SetNoDelay(socket);
    auto ctx = std::make_shared<TFTPServerContext>(std::move(socket), limits::kFtpMaxCommandLine);
    ctx->LoginTimeoutMs = LoginTimeoutMs;
    ctx->IdleTimeoutMs = IdleTimeoutMs;
    enum class Verdict { kAccepted, kTooManyFromAddress, kTooMany } verdict = Verdict::kAccepted;
    {
        // Counted and registered under the list lock before the thread starts, so a burst
        // of clients cannot pass the limits.
        std::lock_guard<std::mutex> lock(list_mutex_);
        std::size_t same_address = 0, not_logged_in = 0;
        for (const auto& c : contexts_) {
            same_address += c->Peer.address == ctx->Peer.address;
            not_logged_in += !c->LoggedIn;
        }
        // SECURITY: one host cannot take every place, and connections that never log in
        // cannot take the places kept for users, so a flood of idle sockets locks nobody
        // out; an address that has logged in before may use the kept places.
        const bool known = logged_in_addresses_.count(ctx->Peer.address) != 0;
        if (MaxConnectionsPerAddress != 0 && same_address >= MaxConnectionsPerAddress) {
            verdict = Verdict::kTooManyFromAddress;
        } else if (MaxConnections != 0 && contexts_.size() >= MaxConnections) {
            verdict = Verdict::kTooMany;
        } else if (MaxConnections > LoggedInReserve && !known && not_logged_in >= MaxConnections - LoggedInReserve) {
            verdict = Verdict::kTooMany;
        } else {
            contexts_.push_back(ctx);
            ++running_;
        }
    }
    if (verdict != Verdict::kAccepted) {
        // The listener thread never waits on a client: the refusal goes out if it fits at once.
        ctx->LoginTimeoutMs = 0;
        try {
            if (verdict == Verdict::kTooManyFromAddress) {
                ctx->SendReply(TReplyFTP(ReplyCode::kNotAvailable, "Too many connections from your address."));
            } else {
                ctx->SendReply(TReplyFTP(ReplyCode::kPositive300, "Too many connections. Try again later."));
            }
        } catch (const std::exception&) {
        }
        return;
    }
    std::thread([this, ctx] { RunConnection(ctx); }).detach();
}

void TFTPServer::RunConnection(const std::shared_ptr<TFTPServerContext>& ctx) {
    net::BlockBrokenPipeSignal();
    try {
        ctx->Encoding = TextEncoding::te8Bit;
        ctx->UserSecurity = FTPSecurityOptions;
        ctx->MSDOSListing = DirFormat == FTPDirFormat::ftpdfDOS || DirFormat == FTPDirFormat::ftpdfOSDependent;
        std::random_device rd;
        do {
            ctx->XAUTNumber = rd() & 0x7EFFFFFFu;
        } while (ctx->XAUTNumber == 0);
        if (OnConnect) OnConnect(*ctx);
        ctx->SendReply(TReplyFTP(ReplyCode::kServiceReady, "Quay FTP Server ready."));
        while (ctx->Connected()) {
            const auto deadline = ctx->Authenticated ? ctx->LastActivity + std::chrono::milliseconds(IdleTimeoutMs)
                                                     : ctx->ConnectedAt + std::chrono::milliseconds(LoginTimeoutMs);
            std::string line;
            const auto status = ctx->ReadLine(line, deadline);
            if (status == TFTPServerContext::LineStatus::kClosed) break;
            if (status == TFTPServerContext::LineStatus::kTimeout) {
                ctx->SendReply(
                    TReplyFTP(ReplyCode::kNotAvailable, "Service not available, closing control connection."));
                break;
            }
            ctx->LastActivity = Clock::now();
            if (status == TFTPServerContext::LineStatus::kTooLong) {
                ctx->SendReply(TReplyFTP(ReplyCode::kUnknown, "Command line too long."));
                continue;
            }
            if (line.empty()) continue;
            DispatchMain(*ctx, line);
            ctx->LoggedIn = ctx->Authenticated;
            while (!ctx->QueuedLines.empty() && ctx->Connected()) {
                std::string queued = std::move(ctx->QueuedLines.front());
                ctx->QueuedLines.pop_front();
                DispatchMain(*ctx, queued);
                ctx->LoggedIn = ctx->Authenticated;
            }
            ctx->LastActivity = Clock::now();
        }
    } catch (const std::exception&) {
        // An error that escaped the loop ends this connection only.
    }
    try {
        if (OnDisconnect) OnDisconnect(*ctx);
    } catch (const std::exception&) {
    }
    ctx->ReplaceDataChannel(nullptr);
    ctx->CloseControl();
    std::lock_guard<std::mutex> lock(list_mutex_);
    contexts_.remove(ctx);
    --running_;
    list_cv_.notify_all();
}

void TFTPServer::NoteLogin(const TFTPServerContext& ctx) {
    std::lock_guard<std::mutex> lock(list_mutex_);
    // Bounded: a full set starts again rather than growing with every address ever seen.
    if (logged_in_addresses_.size() >= limits::kFtpRememberedAddresses) logged_in_addresses_.clear();
    logged_in_addresses_.insert(ctx.Peer.address);
}

void TFTPServer::NotePassiveRange(TFTPServerContext& ctx, bool in_range, std::uint16_t port) {
    // One line when the range runs out and one when it serves again, not one per command.
    if (pasv_outside_range_.exchange(!in_range) == !in_range || !OnLog) return;
    const std::string range = std::to_string(pasv_min_) + "-" + std::to_string(pasv_max_);
    OnLog(ctx, in_range ? "FTP passive ports " + range + " serve again"
                        : "FTP passive ports " + range + " are all in use; passive mode uses port " +
                              std::to_string(port) + " outside the range");
}

void TFTPServer::DispatchMain(TFTPServerContext& ctx, const std::string& line) {
    if (!Dispatch(MainCommands(), ctx, line)) SendUnknownCommand(ctx, line);
}

bool TFTPServer::Dispatch(HandlerTable table, TFTPServerContext& ctx, const std::string& line) {
    std::string params;
    const TCommandHandler* h = MatchHandler(table, line, params);
    if (!h) return false;
    RunHandler(*h, ctx, line, params);
    return true;
}

void TFTPServer::SendUnknownCommand(TFTPServerContext& ctx, const std::string& line) {
    ctx.SendReply(TReplyFTP(ReplyCode::kUnknown, UnknownCommandText(line)));
}

void TCommand::SendReply() {
    Reply.Complete();
    Context.SendReply(Reply);
    PerformReply = false;
}

void TFTPServer::RunHandler(const TCommandHandler& h, TFTPServerContext& ctx, const std::string& line,
                            const std::string& params) {
    TCommand cmd{line, ctx, *this, h, params, SplitWords(params), TReplyFTP(), true, false};
    cmd.Reply.SetCode(ReplyCode::kOk);
    try {
        bool allowed = true;
        if (h.Login != LoginRule::kNone && !ctx.Authenticated) {
            allowed = false;
            if (h.Login == LoginRule::kRequiredFileAction) {
                cmd.SetReply(ReplyCode::kActionNotTaken, "Requested file action not taken.");
            } else {
                cmd.SetReply(ReplyCode::kNotLoggedIn, "Not logged in.");
            }
        }
        if (allowed && h.OnCommand) h.OnCommand(cmd);
        if (cmd.Reply.Code().empty()) cmd.Reply.SetCode(ReplyCode::kOk);
        cmd.Reply.Complete();
    } catch (const std::exception& e) {
        if (!cmd.PerformReply) throw;
        cmd.Reply.Clear();
        const auto* coded = dynamic_cast<const EFTPReplyError*>(&e);
        cmd.Reply.SetCode(coded ? coded->Code() : h.FailCode);
        cmd.Reply.SetText(e.what());
        cmd.Reply.Complete();
    }
    if (cmd.PerformReply) ctx.SendReply(cmd.Reply);
    if (cmd.Disconnect) ctx.CloseControl();
}

bool TFTPServer::ControlReadableDuringTransfer(const TFTPServerContext& ctx) const {
    // SECURITY: lines that wait for the transfer are few; beyond them the control
    // connection is left unread until the transfer ends, so a flood costs no memory.
    return ctx.QueuedLines.size() < limits::kFtpMaxQueuedLines;
}

void TFTPServer::CheckControlDuringTransfer(TFTPServerContext& ctx) {
    if (!ControlReadableDuringTransfer(ctx)) return;
    std::string line;
    // A line that has begun must be finished within the idle bound.
    const auto status = ctx.PollLine(line, Clock::now() + std::chrono::milliseconds(IdleTimeoutMs));
    if (status == TFTPServerContext::LineStatus::kLine && !line.empty()) {
        if (!Dispatch(DataChannelCommands(), ctx, line)) ctx.QueuedLines.push_back(line);
    } else if (status == TFTPServerContext::LineStatus::kTooLong) {
        ctx.SendReply(TReplyFTP(ReplyCode::kUnknown, "Command line too long."));
    }
}

}  // namespace quay::ftp
