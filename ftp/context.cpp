// Connection context: reply sending, line reading with deadlines, REIN.
#include "ftp/context.h"

namespace quay::ftp {

using Clock = std::chrono::steady_clock;

// The endpoints are read once, at construction; Peer and Local are not refreshed later.
TFTPServerContext::TFTPServerContext(net::Socket control, std::size_t max_line)
    : Connection(std::move(control)), parser_(max_line) {
    try {
        Peer = net::PeerEndpoint(Connection.Fd());
        Local = net::LocalEndpoint(Connection.Fd());
    } catch (const std::exception&) {
        // A client gone before we looked keeps empty endpoints; its first read ends it.
    }
}

void TFTPServerContext::SendReply(TReplyFTP reply) {
    reply.Complete();
    // The text is encoded with the current Encoding, so a switch of encoding affects only replies
    // sent after it.
    Connection.Write(EncodeText(reply.FormatWire(), Encoding), SendLimit());
}

net::WriteLimit TFTPServerContext::SendLimit() const {
    // Before login, each send gets an absolute deadline and no idle bound. For example, with
    // LoginTimeoutMs 60000, every send must end by ConnectedAt plus 60 s, however many sends come
    // before it.
    if (!Authenticated) return {-1, ConnectedAt + std::chrono::milliseconds(LoginTimeoutMs)};
    return {IdleTimeoutMs, Clock::time_point::max()};
}

void TFTPServerContext::CloseControl() {
    // closing_ is set before the shutdown, so ReadLine, PollLine and Connected report the
    // connection closed from then on, even from another thread.
    closing_ = true;
    Connection.Shutdown();
}

void TFTPServerContext::ReplaceDataChannel(std::unique_ptr<TDataChannel> channel) {
    std::unique_ptr<TDataChannel> old;
    {
        std::lock_guard<std::mutex> lock(channel_mutex_);
        // The swap happens under the lock. The old channel is stopped after the lock is released,
        // so Stop never runs while the mutex is held here.
        old = std::move(channel_);
        channel_ = std::move(channel);
    }
    if (old) old->Stop();
}

void TFTPServerContext::StopFromOutside() {
    {
        std::lock_guard<std::mutex> lock(channel_mutex_);
        // Stopping under the lock keeps ReplaceDataChannel from destroying the channel while Stop
        // runs on it.
        if (channel_) channel_->Stop();
    }
    CloseControl();
}

TFTPServerContext::LineStatus TFTPServerContext::FinishLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
        if (!Connection.HasBuffered()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return LineStatus::kTimeout;
            // The wait is capped at 2^30 ms so that the cast to int cannot overflow when the
            // deadline lies far ahead.
            if (!Connection.WaitForInput(static_cast<int>(std::min<long long>(left, 1 << 30)))) {
                // Bytes not ended by CR LF when the stream closes are dropped, never run.
                if (!Connection.Connected()) return LineStatus::kClosed;
                // The wait ended without input while still connected, so the loop checks the
                // deadline again.
                continue;
            }
        }
        const int b = Connection.ReadByte();
        if (b < 0) return LineStatus::kClosed;
        const auto r = parser_.Feed(static_cast<std::uint8_t>(b));
        // Answers to Telnet negotiation go out as soon as they arise, before the line is complete.
        if (std::string out = parser_.TakeOutput(); !out.empty()) Connection.Write(out, SendLimit());
        if (r == TelnetLineParser::Result::kNeedMore) continue;
        // The line is taken even when it is too long, so the parser starts the next line empty and
        // with its flag cleared.
        std::string raw = parser_.TakeLine();
        if (r == TelnetLineParser::Result::kLineTooLong) return LineStatus::kTooLong;
        line = DecodeText(raw, Encoding);
        return LineStatus::kLine;
    }
}

TFTPServerContext::LineStatus TFTPServerContext::ReadLine(std::string& line, Clock::time_point deadline) {
    if (closing_) return LineStatus::kClosed;
    return FinishLine(line, deadline);
}

TFTPServerContext::LineStatus TFTPServerContext::PollLine(std::string& line, Clock::time_point deadline) {
    if (closing_) return LineStatus::kClosed;
    if (!Connection.WaitForInput(0)) return Connection.Connected() ? LineStatus::kNone : LineStatus::kClosed;
    const auto r = FinishLine(line, deadline);
    // When a begun line is not finished by the deadline, the poll reports the connection as
    // closed.
    return r == LineStatus::kTimeout ? LineStatus::kClosed : r;
}

// Some state is left as it is, including PasswordAttempts, DataMode, MLSOpts, UMask, the Z
// settings, LoggedIn and the data channel.
void TFTPServerContext::Reinitialize() {
    UserType = TFTPUserType::utNone;
    Authenticated = false;
    ALLOSize = 0;
    // Not `= "/"`: GCC 12 reports that assignment, inlined here, as an overlapping copy.
    CurrentDir.assign(1, '/');
    HomeDir.clear();
    Host.clear();
    Username.clear();
    Password.clear();
    Account.clear();
    AccountNeeded = false;
    RESTPos = 0;
    RNFR.clear();
    NLSTUtf8 = false;
    DataType = FTPDataType::ftASCII;
    DataPort = 0;
    DataStruct = FTPDataStruct::dsFile;
    PASV = false;
    EPSVAll = false;
    // The paths are bytes, so resetting the encoding does not change which folder CurrentDir
    // names.
    Encoding = TextEncoding::te8Bit;
}

}  // namespace quay::ftp
