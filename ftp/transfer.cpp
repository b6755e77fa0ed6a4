// Transfers over the data channel: opening it (passive accept with the same-peer check, or
// active connect), sending files in fixed chunks, receiving uploads, sending listings,
// watching the control connection for ABOR and STAT, and the final reply.
#include "ftp/path_resolve.h"
#include "ftp/routines.h"
#include "ftp/server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace quay::ftp {

namespace {

using R = ReplyCode;
using Clock = std::chrono::steady_clock;
enum class Outcome { kOk, kError };

const TCommandHandler kDataChannel[] = {
    {"ABOR", LoginRule::kRequired, R::kActionNotTaken, CmdAbor},
    {"STAT", LoginRule::kRequired, R::kFileUnavailable, CmdStat},
};

const char* const kFileStatusText = "File status okay; about to open data connection.";
const char* const kLocalErrorText = "Requested action aborted: local error in processing.";

bool ChannelReady(TCommand& cmd) {
    if (!cmd.Context.DataChannel() || cmd.Context.DataPortDenied) {
        cmd.SetReply(R::kCantOpenData, "Can't open data connection.");
        return false;
    }
    return true;
}

// Opens the data connection; false when the passive peer was not the client.
bool OpenData(TCommand& cmd, TDataChannel& ch) {
    auto& ctx = cmd.Context;
    auto& srv = cmd.Server;
    if (!ch.Passive) {
        ch.Data = net::ConnectFrom(ctx.Local.address, srv.DefaultDataPort, ch.TargetAddress, ch.TargetPort,
                                   ch.Version, srv.ActiveConnectTimeoutMs);
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(srv.PassiveAcceptTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (ch.Stopped || left <= 0) throw std::runtime_error("Accept timed out.");
        if (!net::WaitReadable(ch.Listener.Fd(), static_cast<int>(std::min<long long>(left, 1000)))) continue;
        try {
            ch.Data = net::Accept(ch.Listener);
            break;
        } catch (const net::SocketError& e) {
            if (e.Code() != EAGAIN && e.Code() != EWOULDBLOCK) throw;
        }
    }
    ch.Listener.Close();
    // SECURITY: only the client itself may connect to its passive port (RFC 2577).
    if (ch.RequirePASVFromSameIP && net::PeerEndpoint(ch.Data.Fd()).address != ctx.PeerIP()) {
        ctx.DataPortDenied = true;
        ch.Data.Close();
        return false;
    }
    return true;
}

template <class Body>
void RunTransfer(TCommand& cmd, Body body) {
    auto& ctx = cmd.Context;
    TDataChannel& ch = *ctx.DataChannel();
    ch.Transferring = true;
    bool opened = false;
    try {
        opened = OpenData(cmd, ch);
    } catch (const std::exception&) {
        ctx.SendReply(TReplyFTP(R::kTransferAborted, "Data connection closed abnormally."));
        ctx.ReplaceDataChannel(nullptr);
        throw;  // the preliminary reply is out: the connection ends
    }
    TReplyFTP final_reply;
    if (opened) ::fcntl(ch.Data.Fd(), F_SETFL, ::fcntl(ch.Data.Fd(), F_GETFL) | O_NONBLOCK);
    if (!opened) {
        final_reply.SetReply(R::kParamNotImplemented,
                             "Data port can only be used by the same IP address used by the control connection.");
    } else {
        Outcome outcome = Outcome::kError;
        try {
            outcome = body(ch);
        } catch (const std::exception&) {
            outcome = Outcome::kError;
        }
        if (ch.Aborted) outcome = Outcome::kError;
        ch.Data.Close();
        if (outcome == Outcome::kOk) final_reply.SetReply(R::kClosingData, "Closing data connection.");
        else final_reply.SetReply(R::kTransferAborted, "Data connection closed abnormally.");
    }
    ctx.ReplaceDataChannel(nullptr);
    ctx.SendReply(final_reply);
    if (ctx.AborPending) {
        ctx.AborPending = false;
        ctx.SendReply(TReplyFTP(R::kClosingData, "Closing data connection."));
    }
}

bool Interrupted(TCommand& cmd, TDataChannel& ch) {
    return ch.Aborted || ch.Stopped || !cmd.Context.Connected();
}

// Waits until the data socket takes more bytes, reading control lines meanwhile, so that
// ABOR is seen even when the client has stopped reading. False when the transfer must end.
bool WaitWritable(TCommand& cmd, TDataChannel& ch) {
    auto& ctx = cmd.Context;
    for (;;) {
        if (Interrupted(cmd, ch)) return false;
        if (ctx.ControlHasBuffered()) {
            cmd.Server.CheckControlDuringTransfer(ctx);
            continue;
        }
        pollfd p[2] = {{ch.Data.Fd(), POLLOUT, 0}, {ctx.ControlFd(), POLLIN, 0}};
        const int r = ::poll(p, 2, cmd.Server.IdleTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (p[1].revents) cmd.Server.CheckControlDuringTransfer(ctx);
        if (p[0].revents & (POLLERR | POLLHUP)) return false;
        if (p[0].revents & POLLOUT) return !Interrupted(cmd, ch);
    }
}

// Sends all of `data`; false when the data connection failed or the transfer was stopped.
bool SendAll(TCommand& cmd, TDataChannel& ch, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::send(ch.Data.Fd(), data + done, size - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
        } else if (w < 0 && errno == EAGAIN) {
            if (!WaitWritable(cmd, ch)) return false;
        } else {
            return false;
        }
    }
    return true;
}

Outcome SendStream(TCommand& cmd, TDataChannel& ch, TStream& stream) {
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
                off_t off = stream.Position();
                const ssize_t n = ::sendfile(ch.Data.Fd(), fd, &off, static_cast<std::size_t>(end - off));
                if (n > 0) {
                    stream.Seek(off);
                } else if (n < 0 && errno == EINTR) {
                } else if (n < 0 && errno == EAGAIN) {
                    if (!WaitWritable(cmd, ch)) return Outcome::kError;
                } else {
                    return n == 0 ? Outcome::kOk : Outcome::kError;  // 0: the file shrank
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

Outcome ReceiveStream(TCommand& cmd, TDataChannel& ch, TStream& stream) {
    auto& ctx = cmd.Context;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        if (Interrupted(cmd, ch)) return Outcome::kError;
        if (ctx.ControlHasBuffered()) {
            cmd.Server.CheckControlDuringTransfer(ctx);
            continue;
        }
        pollfd p[2] = {{ch.Data.Fd(), POLLIN, 0}, {ctx.ControlFd(), POLLIN, 0}};
        const int r = ::poll(p, 2, cmd.Server.IdleTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Outcome::kError;
        if (p[1].revents) cmd.Server.CheckControlDuringTransfer(ctx);
        if (!p[0].revents) continue;
        const ssize_t n = ::recv(ch.Data.Fd(), buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0) return Outcome::kOk;
        if (n < 0) return Outcome::kError;
        stream.Write(buf.data(), static_cast<std::size_t>(n));
    }
}

Outcome SendLines(TCommand& cmd, TDataChannel& ch, const std::vector<std::string>& lines, TextEncoding enc) {
    std::string batch;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        batch += EncodeText(lines[i], enc);
        batch += "\r\n";
        // The control connection is looked at after lines 0, 10, 20, ...
        if (i % 10 == 0) {
            if (!SendAll(cmd, ch, batch.data(), batch.size())) return Outcome::kError;
            batch.clear();
            if (i + 1 < lines.size()) {
                cmd.Server.CheckControlDuringTransfer(cmd.Context);
                if (Interrupted(cmd, ch)) return Outcome::kError;
            }
        }
    }
    return SendAll(cmd, ch, batch.data(), batch.size()) ? Outcome::kOk : Outcome::kError;
}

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
    std::unique_ptr<TStream> stream;
    std::string stou_name;
    try {
        const std::string path = ResolveParam(cmd);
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
                        srv.OnStoreFile(ctx, ResolvePath(ctx.CurrentDir, name), false, 0, true, stream);
                        stou_name = name;
                    } catch (const EFileExists&) {
                    }
                }
                break;
            }
        }
    } catch (const std::exception& e) {
        CloseDataChannel(cmd);
        cmd.SetReply(R::kActionNotTaken, e.what());
        return;
    }
    if (!stream) {
        CloseDataChannel(cmd);
        cmd.SetReply(R::kActionNotTaken, kLocalErrorText);
        return;
    }
    if (op == FileOp::kRetr || op == FileOp::kStor) stream->Seek(rest);
    else if (op == FileOp::kAppe) stream->Seek(stream->Size());
    cmd.SetReply(R::kFileStatusOk, op == FileOp::kStou ? Fill("FILE: %s", stou_name) : kFileStatusText);
    cmd.SendReply();
    RunTransfer(cmd, [&](TDataChannel& ch) {
        return op == FileOp::kRetr ? SendStream(cmd, ch, *stream) : ReceiveStream(cmd, ch, *stream);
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
    std::string path = ResolvePath(ctx.CurrentDir, path_text);
    if (path.empty() || path.back() != '/') path += '/';
    TFTPListOutput out;
    PrepareListing(cmd, out, switches);
    try {
        if (srv.OnListDirectory) srv.OnListDirectory(ctx, path, out, cmd.Handler.Command, switches);
    } catch (const std::exception&) {
        CloseDataChannel(cmd);
        throw;
    }
    const std::string word = cmd.Handler.Command;
    std::vector<std::string> lines =
        machine ? out.MachineLines(ctx.MLSOpts) : out.ListLines(word == "LIST", std::time(nullptr));
    if (machine) cmd.SetReply(R::kDataOpenNow, kFileStatusText);
    else if (word == "NLST" && switches.empty()) cmd.SetReply(R::kDataOpenNow, "Opening ASCII mode data connection for file list.");
    else cmd.SetReply(R::kDataOpenNow, "Opening ASCII mode data connection for /bin/ls.");
    cmd.SendReply();
    const TextEncoding enc = machine || ctx.NLSTUtf8 ? TextEncoding::teUTF8 : TextEncoding::teASCII;
    RunTransfer(cmd, [&](TDataChannel& ch) { return SendLines(cmd, ch, lines, enc); });
}

}  // namespace

THandlerTable DataChannelCommands() { return kDataChannel; }

void PrepareListing(TCommand& cmd, TFTPListOutput& out, const std::string& switches) {
    const auto fmt = cmd.Server.DirFormat;
    const bool dos_style = fmt == TFTPDirFormat::ftpdfDOS || fmt == TFTPDirFormat::ftpdfOSDependent;
    if (fmt == TFTPDirFormat::ftpdfEPLF) out.DirFormat = TDirOutputFormat::doEPLF;
    else if (dos_style && cmd.Context.MSDOSListing) out.DirFormat = TDirOutputFormat::doWin32;
    else out.DirFormat = TDirOutputFormat::doUnix;
    out.Switches.clear();
    if (switches.find('l') != std::string::npos) out.Switches += 'l';
    if (fmt == TFTPDirFormat::ftpdfUnix || (dos_style && !cmd.Context.MSDOSListing)) {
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
    cmd.Reply.Format = TReplyFormat::rfIndentMidLines;
    auto& text = cmd.Reply.TextLines();
    text.push_back("Begin");
    for (auto& line : out.MachineLines(ctx.MLSOpts)) text.push_back(std::move(line));
    text.push_back("End");
    cmd.SendReply();
}

}  // namespace quay::ftp
