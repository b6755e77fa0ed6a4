// Transfers over the data channel: opening it (passive accept with the same-peer check, or
// active connect), sending files in fixed chunks, receiving uploads, sending listings,
// watching the control connection for ABOR and STAT, and the final reply.
#include "ftp/data_io.h"
#include "ftp/path_resolve.h"
#include "ftp/routines.h"
#include "ftp/server.h"
#include "platform/memory.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace quay::ftp {

namespace {

using R = ReplyCode;
using Clock = std::chrono::steady_clock;
enum class Outcome { kOk, kError };

// clang-format off: one command per row, its columns named
const TCommandHandler kDataChannel[] = {
    {.Command = "ABOR", .Login = LoginRule::kRequired, .FailCode = R::kActionNotTaken, .OnCommand = CmdAbor},
    {.Command = "STAT", .Login = LoginRule::kRequired, .FailCode = R::kFileUnavailable, .OnCommand = CmdStat},
};
// clang-format on

const char* const kFileStatusText = "File status okay; about to open data connection.";
constexpr std::size_t kLargeListing = 10000;  // entries
const char* const kLocalErrorText = "Requested action aborted: local error in processing.";

bool ChannelReady(TCommand& cmd) {
    if (!cmd.Context.DataChannel() || cmd.Context.DataPortDenied) {
        cmd.SetReply(R::kCantOpenData, "Can't open data connection.");
        return false;
    }
    return true;
}

// Opens the data connection.
void OpenData(TCommand& cmd, TDataChannel& ch) {
    auto& ctx = cmd.Context;
    auto& srv = cmd.Server;
    if (!ch.Passive) {
        ch.Data = net::ConnectFrom(ctx.Local.address, srv.DefaultDataPort, ch.TargetAddress, ch.TargetPort, ch.Version,
                                   srv.ActiveConnectTimeoutMs);
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(srv.PassiveAcceptTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (ch.Stopped || left <= 0) throw std::runtime_error("Accept timed out.");
        if (!net::WaitReadable(ch.Listener.Fd(), static_cast<int>(std::min<long long>(left, 1000)))) continue;
        net::Socket data;
        net::Endpoint peer;
        try {
            data = net::Accept(ch.Listener, peer);
        } catch (const net::SocketError& e) {
            if (e.Code() != EAGAIN && e.Code() != EWOULDBLOCK) throw;
            continue;
        }
        // SECURITY: only the client itself may use its passive port (RFC 2577). Another
        // host's connection is dropped and the wait goes on, so guessing the port cannot
        // break the client's transfer.
        if (ch.RequirePASVFromSameIP && peer.address != ctx.PeerIP()) continue;
        ch.Data = std::move(data);
        break;
    }
    ch.Listener.Close();
}

// Opens the data connection of a transfer whose preliminary reply is out. When it cannot
// be opened (refused, never came, timed out) the transfer is answered 425 and the session
// goes on, as after any other failed command; nullptr then.
TDataChannel* OpenTransfer(TCommand& cmd) {
    auto& ctx = cmd.Context;
    TDataChannel* ch = ctx.DataChannel().get();
    if (ch) {
        ch->Transferring = true;
        try {
            OpenData(cmd, *ch);
            MakeNonBlocking(ch->Data);
            return ch;
        } catch (const std::exception&) {
        }
    }
    ctx.ReplaceDataChannel(nullptr);
    ctx.SendReply(TReplyFTP(R::kCantOpenData, "Can't open data connection."));
    return nullptr;
}

// An upload stopped on our side (the file could not be written), not by the data
// connection: its final reply says why, and what was kept.
struct LocalFailure {
    TReplyFTP reply;
};

void FinishTransfer(TCommand& cmd, TDataChannel& ch, Outcome outcome, const TReplyFTP* failure = nullptr) {
    auto& ctx = cmd.Context;
    if (ch.Aborted) outcome = Outcome::kError;
    ch.Data.Close();
    TReplyFTP final_reply;
    if (outcome == Outcome::kOk) final_reply.SetReply(R::kClosingData, "Closing data connection.");
    else if (failure && !ch.Aborted) final_reply = *failure;
    else final_reply.SetReply(R::kTransferAborted, "Data connection closed abnormally.");
    ctx.ReplaceDataChannel(nullptr);
    ctx.SendReply(final_reply);
    if (ctx.AborPending) {
        ctx.AborPending = false;
        ctx.SendReply(TReplyFTP(R::kClosingData, "Closing data connection."));
    }
}

template <class Body>
void RunTransfer(TCommand& cmd, Body body) {
    TDataChannel* ch = OpenTransfer(cmd);
    if (!ch) return;
    Outcome outcome = Outcome::kError;
    try {
        outcome = body(*ch);
    } catch (const LocalFailure& f) {
        FinishTransfer(cmd, *ch, Outcome::kError, &f.reply);
        return;
    } catch (const std::exception&) {
        outcome = Outcome::kError;
    }
    FinishTransfer(cmd, *ch, outcome);
}

bool Interrupted(TCommand& cmd, TDataChannel& ch) { return ch.Aborted || ch.Stopped || !cmd.Context.Connected(); }

// Waits until the data socket takes more bytes, reading control lines meanwhile, so that
// ABOR is seen even when the client has stopped reading. False when the transfer must end.
bool WaitWritable(TCommand& cmd, TDataChannel& ch) {
    auto& ctx = cmd.Context;
    for (;;) {
        if (Interrupted(cmd, ch)) return false;
        const bool control = cmd.Server.ControlReadableDuringTransfer(ctx);
        if (control && ctx.ControlHasBuffered()) {
            cmd.Server.CheckControlDuringTransfer(ctx);
            continue;
        }
        const Readiness r =
            WaitDataOrControl(ch.Data, DataDirection::kOut, control ? ctx.ControlFd() : -1, cmd.Server.IdleTimeoutMs);
        if (!r.ok) return false;
        if (r.control) cmd.Server.CheckControlDuringTransfer(ctx);
        if (r.data_closed) return false;
        if (r.data) return !Interrupted(cmd, ch);
    }
}

// Sends all of `data`; false when the data connection failed or the transfer was stopped.
bool SendAll(TCommand& cmd, TDataChannel& ch, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const IoResult r = SendSome(ch.Data, data + done, size - done);
        if (r.status == IoStatus::kMoved) done += r.bytes;
        else if (r.status != IoStatus::kWouldBlock || !WaitWritable(cmd, ch)) return false;
    }
    return true;
}

Outcome SendStream(TCommand& cmd, TDataChannel& ch, Stream& stream) {
    const std::size_t chunk = limits::kFtpTransferChunk;
    const int fd = stream.NativeHandle();
    const std::int64_t size = stream.Size();
    std::vector<char> buf(fd < 0 ? chunk : 0);
    while (stream.Position() < size) {
        if (Interrupted(cmd, ch)) return Outcome::kError;
        if (fd >= 0) {
            // The kernel copies file to socket; no pass through our memory.
            const std::int64_t end = std::min<std::int64_t>(size, stream.Position() + static_cast<std::int64_t>(chunk));
            while (stream.Position() < end) {
                const std::int64_t off = stream.Position();
                const IoResult r = SendFileSome(ch.Data, fd, off, static_cast<std::size_t>(end - off));
                if (r.status == IoStatus::kMoved) {
                    stream.Seek(off + static_cast<std::int64_t>(r.bytes));
                } else if (r.status == IoStatus::kWouldBlock) {
                    if (!WaitWritable(cmd, ch)) return Outcome::kError;
                } else {
                    return r.status == IoStatus::kEnd ? Outcome::kOk : Outcome::kError;  // end: the file shrank
                }
            }
        } else {
            const std::size_t n = stream.Read(buf.data(), chunk);
            if (n == 0) break;
            if (!SendAll(cmd, ch, buf.data(), n)) return Outcome::kError;
        }
        if (stream.Position() < size) cmd.Server.CheckControlDuringTransfer(cmd.Context);
    }
    return Interrupted(cmd, ch) ? Outcome::kError : Outcome::kOk;
}

// Writes received bytes to the upload's file. A failure (a full disk, say) ends the
// transfer with 452 or 451 and the reason, is logged, and leaves what was written: the
// client hears that the partial file is there, so it can resume or remove it.
void WriteReceived(TCommand& cmd, const std::string& path, Stream& stream, const char* data, std::size_t size) {
    try {
        stream.Write(data, size);
    } catch (const std::exception& e) {
        const auto* coded = dynamic_cast<const EFTPReplyError*>(&e);
        std::int64_t kept = -1;
        try {
            kept = stream.Size();
        } catch (const std::exception&) {
        }
        const std::string what = e.what();
        const std::string partial =
            kept < 0 ? "the partial file was left" : Fill("the partial file was left (%s bytes)", std::to_string(kept));
        if (cmd.Server.OnLog) {
            cmd.Server.OnLog(cmd.Context,
                             Fill("FTP %s failed: ", cmd.Handler.Command) + path + ": " + what + "; " + partial);
        }
        const ReplyCode code = coded ? coded->Code() : R::kLocalError;
        const char* head = code == R::kInsufficientStorage ? "Insufficient storage space" : "Local error in processing";
        throw LocalFailure{TReplyFTP(code, std::string(head) + ": " + what + "; " + partial + ".")};
    }
}

Outcome ReceiveStream(TCommand& cmd, TDataChannel& ch, const std::string& path, Stream& stream) {
    auto& ctx = cmd.Context;
    std::vector<char> buf(1 << 20);
    for (;;) {
        if (Interrupted(cmd, ch)) return Outcome::kError;
        const IoResult got = ReceiveSome(ch.Data, buf.data(), buf.size());
        if (got.status == IoStatus::kMoved) {
            WriteReceived(cmd, path, stream, buf.data(), got.bytes);
            cmd.Server.CheckControlDuringTransfer(ctx);
            continue;
        }
        if (got.status == IoStatus::kEnd) return Outcome::kOk;
        if (got.status == IoStatus::kFailed) return Outcome::kError;
        // Nothing waiting: sleep until data or a control line arrives.
        const bool control = cmd.Server.ControlReadableDuringTransfer(ctx);
        if (control && ctx.ControlHasBuffered()) {
            cmd.Server.CheckControlDuringTransfer(ctx);
            continue;
        }
        const Readiness r =
            WaitDataOrControl(ch.Data, DataDirection::kIn, control ? ctx.ControlFd() : -1, cmd.Server.IdleTimeoutMs);
        if (!r.ok) return Outcome::kError;
        if (r.control) cmd.Server.CheckControlDuringTransfer(ctx);
    }
}

// Sends listing lines as they are made, a block at a time: a large listing is never held
// as text, and the blocks are large writes (small ones would wait on Nagle and delayed
// ACKs). The data connection is opened with the first line handed over, or at the end.
class LineSender {
public:
    LineSender(TCommand& cmd, const char* opening) : cmd_(cmd), opening_(opening) {}

    // The preliminary reply is out: from here on an error is the transfer's, not the command's.
    bool Started() const { return started_; }
    // False when the transfer must end (failed, aborted, stopped, or never opened).
    bool Line(const std::string& line, TextEncoding enc) {
        if (!Start()) return false;
        // The control connection is looked at after lines 0, 10, 20, ... when more follow.
        if (count_ > 0 && (count_ - 1) % 10 == 0) {
            cmd_.Server.CheckControlDuringTransfer(cmd_.Context);
            if (Interrupted(cmd_, *ch_)) return Stop();
        }
        ++count_;
        batch_ += enc == TextEncoding::teUTF8 ? line : EncodeText(line, enc);
        batch_ += "\r\n";
        if (batch_.size() >= kBatch) {
            if (!SendAll(cmd_, *ch_, batch_.data(), batch_.size())) return Stop();
            batch_.clear();
        }
        return true;
    }
    // Sends what is left and the final reply; `ok` false when the listing itself failed.
    // A data connection that could not be opened has had its one final reply (425).
    void Finish(bool ok) {
        Start();
        std::string pending;
        pending.swap(batch_);
        if (!ch_) return;
        // Lines made before a failed listing still go out: the 426 after them says the
        // listing is incomplete.
        if (!failed_ && !SendAll(cmd_, *ch_, pending.data(), pending.size())) failed_ = true;
        FinishTransfer(cmd_, *ch_, ok && !failed_ ? Outcome::kOk : Outcome::kError);
    }

private:
    static constexpr std::size_t kBatch = 64 * 1024;

    bool Start() {
        if (started_) return ch_ && !failed_;
        started_ = true;
        cmd_.SetReply(R::kDataOpenNow, opening_);
        cmd_.SendReply();
        ch_ = OpenTransfer(cmd_);
        if (!ch_) return false;
        batch_.reserve(kBatch + 4096);
        return true;
    }
    bool Stop() {
        failed_ = true;
        return false;
    }

    TCommand& cmd_;
    const char* opening_;
    TDataChannel* ch_ = nullptr;
    std::string batch_;
    std::size_t count_ = 0;
    bool started_ = false;
    bool failed_ = false;
};

// Thrown through the application's listing code to stop reading a folder nobody receives.
struct ListingStopped {};

// A large listing's memory goes back to the system afterwards instead of staying in this
// thread's free lists, so a burst of big listings does not leave the process at its peak.
struct ReleaseAfterLargeListing {
    bool large = false;
    ~ReleaseAfterLargeListing() {
        if (large) platform::ReleaseFreeMemory();
    }
};

enum class FileOp { kRetr, kStor, kAppe, kStou };

void FileTransfer(TCommand& cmd, FileOp op) {
    auto& ctx = cmd.Context;
    auto& srv = cmd.Server;
    // Every transfer command uses up the restart offset and the announced size, whatever
    // its outcome; a negative offset counts as 0.
    const std::int64_t rest = std::max<std::int64_t>(0, ctx.RESTPos);
    ctx.RESTPos = 0;
    ctx.ALLOSize = 0;
    if (!ChannelReady(cmd)) return;
    std::unique_ptr<Stream> stream;
    std::string stou_name, target;
    try {
        const std::string path = ResolveParam(cmd);
        target = path;
        switch (op) {
            case FileOp::kRetr:
                if (srv.OnRetrieveFile) srv.OnRetrieveFile(ctx, path, stream);
                break;
            case FileOp::kStor:
                if (srv.OnStoreFile) srv.OnStoreFile(ctx, path, false, rest, false, stream);
                break;
            case FileOp::kAppe:
                if (srv.OnStoreFile) srv.OnStoreFile(ctx, path, true, 0, false, stream);
                break;
            case FileOp::kStou: {
                auto counter = static_cast<unsigned long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
                for (int attempt = 0; srv.OnStoreFile && !stream; ++attempt, ++counter) {
                    if (attempt == limits::kFtpStouAttempts) throw std::runtime_error("No unique file name available");
                    char name[32];
                    std::snprintf(name, sizeof name, "Temp%08llX", counter);
                    try {
                        target = ResolvePath(ctx.CurrentDir, name);
                        srv.OnStoreFile(ctx, target, false, 0, true, stream);
                        stou_name = name;
                    } catch (const EFileExists&) {
                    }
                }
                break;
            }
        }
    } catch (const std::exception& e) {
        CloseDataChannel(cmd);
        const auto* coded = dynamic_cast<const EFTPReplyError*>(&e);
        cmd.SetReply(coded ? coded->Code() : R::kActionNotTaken, e.what());
        return;
    }
    if (!stream) {
        CloseDataChannel(cmd);
        cmd.SetReply(R::kActionNotTaken, kLocalErrorText);
        return;
    }
    // RFC 3659 5.5: a resumed upload continues a file; an offset past its end would leave a
    // hole of any size on disk.
    if (op == FileOp::kStor && rest > stream->Size()) {
        CloseDataChannel(cmd);
        cmd.SetReply(R::kBadRestart, "Requested action not taken: invalid REST parameter.");
        return;
    }
    if (op == FileOp::kRetr || op == FileOp::kStor) stream->Seek(rest);
    else if (op == FileOp::kAppe) stream->Seek(stream->Size());
    cmd.SetReply(R::kFileStatusOk, op == FileOp::kStou ? Fill("FILE: %s", stou_name) : kFileStatusText);
    cmd.SendReply();
    RunTransfer(cmd, [&](TDataChannel& ch) {
        return op == FileOp::kRetr ? SendStream(cmd, ch, *stream) : ReceiveStream(cmd, ch, target, *stream);
    });
}

void ListingTransfer(TCommand& cmd, bool machine) {
    auto& ctx = cmd.Context;
    auto& srv = cmd.Server;
    if (!ChannelReady(cmd)) return;
    std::string switches, path_text = cmd.Params;
    if (!machine && !path_text.empty() && path_text[0] == '-') {
        const auto sp = path_text.find(' ');
        switches = path_text.substr(0, sp);
        path_text = sp == std::string::npos ? std::string() : path_text.substr(sp + 1);
        path_text.erase(0, path_text.find_first_not_of(' ') == std::string::npos ? path_text.size()
                                                                                 : path_text.find_first_not_of(' '));
    }
    std::string path = ResolvePath(ctx.CurrentDir, ctx.PathArg(path_text));
    if (path.empty() || path.back() != '/') path += '/';
    const std::string word = cmd.Handler.Command;
    const char* opening = machine                              ? kFileStatusText
                          : word == "NLST" && switches.empty() ? "Opening ASCII mode data connection for file list."
                                                               : "Opening ASCII mode data connection for /bin/ls.";
    ReleaseAfterLargeListing release;  // declared first: runs after the listing is freed
    TFTPListOutput out;
    PrepareListing(cmd, out, switches);
    LineSender sender(cmd, opening);
    // Machine lines come in the order entries are added: they are sent while the folder is
    // still read. The other styles sort, so they keep every entry, compactly, until the end.
    ListingStore store;
    if (machine) {
        out.StreamBlocks(kListingBlock, [&](std::deque<TFTPListOutputItem>& items) {
            for (const auto& item : items) {
                if (!sender.Line(MachineLine(item, ctx.MLSOpts), TextEncoding::teUTF8)) throw ListingStopped{};
            }
        });
    } else {
        store.Collect(out);
    }
    bool listed = true;
    try {
        if (srv.OnListDirectory) srv.OnListDirectory(ctx, path, out, word, switches);
        out.Flush();
    } catch (const ListingStopped&) {
        listed = false;
    } catch (const std::exception&) {
        // Before any line went out the error is the command's reply; after, the transfer's.
        if (!sender.Started()) {
            CloseDataChannel(cmd);
            throw;
        }
        listed = false;
    }
    release.large = out.Added() >= kLargeListing;
    if (!machine) {
        const TextEncoding enc = ctx.NLSTUtf8 ? TextEncoding::teUTF8 : TextEncoding::teASCII;
        ListingLines lines = ListingLines::List(std::move(store), out, word == "LIST", std::time(nullptr));
        try {
            for (std::string line; lines.Next(line);) {
                if (!sender.Line(line, enc)) break;
            }
        } catch (const std::exception&) {
            listed = false;
        }
    }
    sender.Finish(listed);
}

}  // namespace

HandlerTable DataChannelCommands() { return kDataChannel; }

void PrepareListing(TCommand& cmd, TFTPListOutput& out, const std::string& switches) {
    const auto fmt = cmd.Server.DirFormat;
    const bool dos_style = fmt == FTPDirFormat::ftpdfDOS || fmt == FTPDirFormat::ftpdfOSDependent;
    if (fmt == FTPDirFormat::ftpdfEPLF) out.DirFormat = TDirOutputFormat::doEPLF;
    else if (dos_style && cmd.Context.MSDOSListing) out.DirFormat = TDirOutputFormat::doWin32;
    else out.DirFormat = TDirOutputFormat::doUnix;
    out.Switches.clear();
    if (switches.find('l') != std::string::npos) out.Switches += 'l';
    if (fmt == FTPDirFormat::ftpdfUnix || (dos_style && !cmd.Context.MSDOSListing)) {
        if (switches.find('a') != std::string::npos) out.Switches += 'a';
        if (switches.find('T') != std::string::npos) out.Switches += 'T';
    }
    out.ExportTotalLine = true;
}

void CmdRetr(TCommand& cmd) { FileTransfer(cmd, FileOp::kRetr); }
void CmdStor(TCommand& cmd) { FileTransfer(cmd, FileOp::kStor); }
void CmdAppe(TCommand& cmd) { FileTransfer(cmd, FileOp::kAppe); }
void CmdStou(TCommand& cmd) { FileTransfer(cmd, FileOp::kStou); }
void CmdList(TCommand& cmd) { ListingTransfer(cmd, false); }
void CmdNlst(TCommand& cmd) { ListingTransfer(cmd, false); }
void CmdMlsd(TCommand& cmd) { ListingTransfer(cmd, true); }

void CmdMlst(TCommand& cmd) {
    auto& ctx = cmd.Context;
    std::string path = ResolveParam(cmd);
    if (path.empty() || path.back() != '/') path += '/';
    TFTPListOutput out;
    PrepareListing(cmd, out, "");
    if (cmd.Server.OnListDirectory) cmd.Server.OnListDirectory(ctx, path, out, "MLST", "");
    cmd.Reply.Clear();
    cmd.Reply.SetCode(R::kFileActionOk);
    cmd.Reply.Format = ReplyFormat::rfIndentMidLines;
    auto& text = cmd.Reply.TextLines();
    text.push_back("Begin");
    for (auto& line : out.MachineLines(ctx.MLSOpts)) text.push_back(std::move(line));
    text.push_back("End");
    // Pathnames of MLST are UTF-8 whatever the connection's encoding (RFC 3659 2.2), as in
    // MLSD: the name goes out as the bytes that name the file.
    cmd.Reply.Complete();
    ctx.SendRaw(cmd.Reply.FormatWire());
    cmd.PerformReply = false;
}

}  // namespace quay::ftp
