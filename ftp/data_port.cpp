// Preparing the data channel: PORT and EPRT (active, RFC 959 and RFC 2428), PASV, SPSV
// and EPSV (passive, from the top of the port range down), and ABOR.
#include "ftp/data_io.h"
#include "ftp/routines.h"
#include "ftp/server.h"

#include <charconv>

namespace quay::ftp {

namespace {

using R = ReplyCode;

// Reply texts shared by PORT and EPRT, so both commands refuse with the same wording.
const char* const kSameIpText = "Data port can only be used by the same IP address used by the control connection.";
const char* const kReservedText = "PORT/EPRT Command disabled for reserved port range (1-1024).";
const char* const kBadArgumentsText = "Syntax error in parameters or arguments.";

// Refuses a PORT or EPRT by zeroing the recorded data port, marking it denied and setting the
// reply. The current data channel is not touched here.
void Deny(TCommand& cmd, ReplyCode code, const std::string& text) {
    cmd.Context.DataPort = 0;
    cmd.Context.DataPortDenied = true;
    cmd.SetReply(code, text);
}

// Parses the whole of s as a decimal int. An empty text, trailing characters or a value too large
// for int throws std::invalid_argument, so "12x" and "" both throw. A leading minus is accepted
// ("-1" gives -1), which leaves range checks to the caller.
int ParseInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        throw std::invalid_argument("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

// Lists the EPRT/EPSV protocol numbers (1 for IPv4, 2 for IPv6) this host supports, for the "use
// (...)" replies. Both supported gives "1,2"; when IPv4 is not supported the result is "2".
std::string SupportedProtocols() {
    const bool v4 = net::IpVersionSupported(net::IpVersion::v4), v6 = net::IpVersionSupported(net::IpVersion::v6);
    return v4 && v6 ? "1,2" : v4 ? "1" : "2";
}

// Installs an active channel that will connect to address:port in place of any earlier channel. It
// records the port, clears the denial and replies with the command's own name, e.g. "EPRT Command
// successful.".
void PrepareActive(TCommand& cmd, const std::string& address, std::uint16_t port, net::IpVersion version) {
    auto channel = std::make_unique<TDataChannel>();
    channel->Passive = false;
    channel->TargetAddress = address;
    channel->TargetPort = port;
    channel->Version = version;
    channel->RequirePASVFromSameIP = cmd.Context.UserSecurity.RequirePASVFromSameIP;
    cmd.Context.ReplaceDataChannel(std::move(channel));
    cmd.Context.DataPort = port;
    cmd.Context.DataPortDenied = false;
    cmd.SetReply(R::kOk, Fill("%s Command successful.", cmd.Handler.Command));
}

// Binds the passive listener; returns the bound port.
std::uint16_t PreparePassive(TCommand& cmd, const std::string& address, net::IpVersion version) {
    auto& srv = cmd.Server;
    // Clearing the old channel before binding means that if a bind below throws, the context is
    // left with no channel rather than the previous one.
    cmd.Context.ReplaceDataChannel(nullptr);
    auto channel = std::make_unique<TDataChannel>();
    channel->Passive = true;
    channel->Version = version;
    channel->RequirePASVFromSameIP = cmd.Context.UserSecurity.RequirePASVFromSameIP;
    // A range is used only when both of its ends are non-zero; otherwise the listener binds
    // DefaultDataPort.
    if (srv.PASVBoundPortMin() != 0 && srv.PASVBoundPortMax() != 0) {
        try {
            channel->Listener = net::ListenOnRange(address, srv.PASVBoundPortMin(), srv.PASVBoundPortMax(), version, 1);
            // Reports that the range was used; the fallback below reports false together with the
            // port the system chose.
            srv.NotePassiveRange(cmd.Context, true, 0);
        } catch (const net::SocketError&) {
            // Every port of the range is taken (another program may listen there): a port the
            // system picks keeps passive mode working, and the operator hears of it.
            channel->Listener = net::ListenOn(address, 0, version, 1);
            MakeNonBlocking(channel->Listener);
            srv.NotePassiveRange(cmd.Context, false, net::LocalEndpoint(channel->Listener.Fd()).port);
        }
    } else {
        channel->Listener = net::ListenOn(address, srv.DefaultDataPort, version, 1);
    }
    // The port is read back from the socket because the range search or a system-chosen port
    // decides it, not the request.
    const std::uint16_t port = net::LocalEndpoint(channel->Listener.Fd()).port;
    cmd.Context.ReplaceDataChannel(std::move(channel));
    // PASV is set for SPSV and EPSV as well as PASV, since all three come through here.
    cmd.Context.PASV = true;
    cmd.Context.DataPortDenied = false;
    return port;
}

}  // namespace

void CmdPort(TCommand& cmd) {
    auto& ctx = cmd.Context;
    // After EPSV ALL only EPSV may set up data connections, so PORT is refused without touching
    // the data port.
    if (ctx.EPSVAll) {
        cmd.SetReply(R::kSyntaxParams, "PORT not allowed after EPSV ALL");
        return;
    }
    if (ctx.UserSecurity.BlockAllPORTTransfers) {
        Deny(cmd, R::kNotImplemented, "PORT/EPRT Command disabled.");
        return;
    }
    // PASV is cleared before parsing, so even a malformed PORT leaves the session out of passive
    // mode.
    ctx.PASV = false;
    std::string address, rest = cmd.Params;
    bool bytes_ok = true;  // RFC 959: every field is one byte
    for (int i = 0; i < 4; ++i) {
        const auto c = rest.find(',');
        if (c == std::string::npos) throw std::invalid_argument("Invalid PORT argument");
        const int h = ParseInt(rest.substr(0, c));
        bytes_ok = bytes_ok && h >= 0 && h <= 255;
        // The field's text, not its parsed value, goes into the address, so the same-IP check
        // below compares text.
        address += (i ? "." : "") + rest.substr(0, c);
        rest.erase(0, c + 1);
    }
    const auto c = rest.find(',');
    const int hi = ParseInt(rest.substr(0, c));
    // With no sixth field, lo is parsed from an empty string and throws. Extra fields, as in
    // "4,1,2", leave "1,2" for lo, which also throws.
    const int lo = ParseInt(c == std::string::npos ? std::string() : rest.substr(c + 1));
    bytes_ok = bytes_ok && hi >= 0 && hi <= 255 && lo >= 0 && lo <= 255;
    // A port that cannot be connected to is refused now, not after a 200 and a failed transfer.
    if (!bytes_ok || hi * 256 + lo == 0) {
        Deny(cmd, R::kSyntaxParams, kBadArgumentsText);
        return;
    }
    // For example, "4,1" gives 4*256+1 = 1025, just above the reserved range, while "4,0" gives
    // 1024, which NoReservedRangePORT refuses.
    const auto port = static_cast<std::uint16_t>(hi * 256 + lo);
    if (ctx.UserSecurity.NoReservedRangePORT && port >= 1 && port <= 1024) {
        Deny(cmd, R::kParamNotImplemented, kReservedText);
        return;
    }
    // SECURITY: the data connection may only go back to the client itself (no bounce).
    if (ctx.UserSecurity.RequirePORTFromSameIP && address != ctx.PeerIP()) {
        Deny(cmd, R::kParamNotImplemented, kSameIpText);
        return;
    }
    // PORT only ever prepares an IPv4 channel.
    PrepareActive(cmd, address, port, net::IpVersion::v4);
}

void CmdEprt(TCommand& cmd) {
    auto& ctx = cmd.Context;
    // PASV is cleared before any check, so even a refused EPRT leaves passive mode.
    ctx.PASV = false;
    // This refusal sets only the denied flag and keeps whatever DataPort held before.
    if (cmd.Params.empty()) {
        ctx.DataPortDenied = true;
        cmd.SetReply(R::kSyntaxParams, "Invalid number of arguments EPRT");
        return;
    }
    if (ctx.UserSecurity.BlockAllPORTTransfers) {
        ctx.DataPortDenied = true;
        cmd.SetReply(R::kNotImplemented, "PORT/EPRT Command disabled.");
        return;
    }
    const char d = cmd.Params[0];
    std::string fields[3];
    std::size_t pos = 1;
    for (auto& f : fields) {
        const auto e = cmd.Params.find(d, pos);
        f = cmd.Params.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? cmd.Params.size() : e + 1;
    }
    net::IpVersion version;
    // A known but unsupported protocol number names the other one; an unknown number lists what
    // SupportedProtocols reports.
    if (fields[0] == "1" || fields[0] == "2") {
        version = fields[0] == "1" ? net::IpVersion::v4 : net::IpVersion::v6;
        if (!net::IpVersionSupported(version)) {
            Deny(cmd, R::kProtocolNotSupported,
                 Fill("Network protocol not supported, use (%s)", fields[0] == "1" ? "2" : "1"));
            return;
        }
    } else {
        Deny(cmd, R::kProtocolNotSupported, Fill("Network protocol not supported, use (%s)", SupportedProtocols()));
        return;
    }
    if (fields[1].empty()) {
        Deny(cmd, R::kUnknown, "Invalid IP Address");
        return;
    }

    int port = 0;
    auto [p, ec] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), port);
    // Unparsable text, trailing characters or an out-of-range value all become 0, so the single
    // check below refuses them; DataPort then stays 0.
    if (ec != std::errc() || p != fields[2].data() + fields[2].size() || port < 0 || port > 65535) port = 0;
    ctx.DataPort = static_cast<std::uint16_t>(port);
    if (port == 0) {
        ctx.DataPortDenied = true;
        cmd.SetReply(R::kUnknown, "Invalid port number");
        return;
    }
    // Here port is at least 1, so this refuses exactly 1 to 1024.
    if (ctx.UserSecurity.NoReservedRangePORT && port <= 1024) {
        Deny(cmd, R::kParamNotImplemented, kReservedText);
        return;
    }
    // An empty canonical form marks an address that could not be read.
    const std::string canonical = net::CanonicalAddress(fields[1], version);
    // An IPv4-mapped address reads as its IPv4 form, which an IPv6 data socket cannot reach.
    if (version == net::IpVersion::v6 && !canonical.empty() && canonical.find(':') == std::string::npos) {
        Deny(cmd, R::kSyntaxParams, kBadArgumentsText);
        return;
    }
    // SECURITY: the data connection may only go back to the client itself (no bounce).
    if (ctx.UserSecurity.RequirePORTFromSameIP && (canonical.empty() || canonical != ctx.PeerIP())) {
        Deny(cmd, R::kParamNotImplemented, kSameIpText);
        return;
    }
    if (canonical.empty()) {
        Deny(cmd, R::kUnknown, "Invalid IP Address");
        return;
    }
    // The canonical form, not the client's text, becomes the connect target.
    PrepareActive(cmd, canonical, static_cast<std::uint16_t>(port), version);
}

void CmdPasv(TCommand& cmd) {
    auto& ctx = cmd.Context;
    if (ctx.EPSVAll) {
        cmd.SetReply(R::kSyntaxParams, Fill("%s not allowed after EPSV ALL", cmd.Handler.Command));
        return;
    }
    // RFC 2428: the PASV reply can only carry an IPv4 address.
    if (ctx.Local.version == net::IpVersion::v6) {
        cmd.SetReply(R::kProtocolNotSupported, "Network protocol not supported, use EPSV");
        return;
    }
    // The listener binds the control connection's local address.
    const std::uint16_t port = PreparePassive(cmd, ctx.Local.address, ctx.Local.version);
    // Behind a router the operator's public address is announced instead of the local one.
    std::string addr = cmd.Server.PassiveAddress.empty() ? ctx.Local.address : cmd.Server.PassiveAddress;
    for (char& c : addr) {
        if (c == '.') c = ',';
    }
    cmd.SetReply(R::kPassive, Fill("Entering Passive Mode (%s).",
                                   addr + "," + std::to_string(port / 256) + "," + std::to_string(port % 256)));
}

void CmdSpsv(TCommand& cmd) {
    auto& ctx = cmd.Context;
    if (ctx.EPSVAll) {
        cmd.SetReply(R::kSyntaxParams, Fill("%s not allowed after EPSV ALL", cmd.Handler.Command));
        return;
    }
    // The reply carries only the bare port number, e.g. "50001", so unlike PASV there is no IPv6
    // refusal.
    cmd.SetReply(R::kPassive, std::to_string(PreparePassive(cmd, ctx.Local.address, ctx.Local.version)));
}

void CmdEpsv(TCommand& cmd) {
    auto& ctx = cmd.Context;
    // The argument is upper-cased, so "all" and "ALL" both match.
    const std::string p = UpperAscii(cmd.Params);
    net::IpVersion version = ctx.Local.version;
    // EPSV ALL only sets the flag that PORT, PASV and SPSV check; no listener is made.
    if (p == "ALL") {
        ctx.EPSVAll = true;
        cmd.SetReply(R::kOk, " EPSV ALL sent, now only accepting EPSV connections");
        return;
    }
    if (p == "1" || p == "2") {
        version = p == "1" ? net::IpVersion::v4 : net::IpVersion::v6;
        if (!net::IpVersionSupported(version)) {
            cmd.SetReply(R::kProtocolNotSupported,
                         Fill("Network protocol not supported, use (%s)", p == "1" ? "2" : "1"));
            return;
        }
    } else if (!p.empty()) {
        cmd.SetReply(R::kProtocolNotSupported, Fill("Network protocol not supported, use (%s)", SupportedProtocols()));
        return;
    }
    // When the requested version differs from the control connection's, the local address is of
    // the other family, so that version's wildcard address is bound instead.
    const std::string address = version == ctx.Local.version ? ctx.Local.address : net::WildcardAddress(version);
    const std::uint16_t port = PreparePassive(cmd, address, version);
    // Only the port is sent, with empty protocol and address fields, e.g. "(|||50001|)".
    cmd.SetReply(R::kExtendedPassive, Fill("Entering Extended Passive Mode (%s)", "|||" + std::to_string(port) + "|"));
    cmd.SendReply();
}

void CloseDataChannel(TCommand& cmd) { cmd.Context.ReplaceDataChannel(nullptr); }

void CmdAbor(TCommand& cmd) {
    auto& channel = cmd.Context.DataChannel();
    // During a transfer, ABOR only flags the channel and shuts its data socket; PerformReply false
    // keeps this command from replying itself.
    if (channel && channel->Transferring) {
        // The transfer loop sees the flag, answers the transfer 426, then ABOR 226.
        channel->Aborted = true;
        channel->Data.Shutdown();
        cmd.Context.AborPending = true;
        cmd.PerformReply = false;
        return;
    }
    // With no channel there is nothing to close, yet ABOR still answers success.
    if (!channel) {
        cmd.SetReply(R::kClosingData, "ABOR Command successful.");
        return;
    }
    CloseDataChannel(cmd);
    cmd.SetReply(R::kClosingData, "Closing data connection.");
}

}  // namespace quay::ftp
