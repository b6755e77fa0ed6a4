// Plugs the connection layer into TSSHServer.
#include "ssh/connection_factory.h"

#include "ssh/sftp_handler.h"

#include <stdexcept>

namespace quay::ssh {

TSSHConnectionClient ConnectionClientOf(const TSSHClientInfo& info, bool sftp_only) {
    TSSHConnectionClient c;
    c.User = info.User;
    c.HomePath = info.HomePath;
    c.ClientVersion = info.Version;
    c.RemoteAddress = info.TCPConnection.RemoteAddress;
    c.RemotePort = info.TCPConnection.RemotePort;
    const auto p = info.SSHChannelPermissions;
    c.AllowSFTP = p.Has(cpAllowSFTP);
    c.AllowShell = !sftp_only && p.Has(cpAllowShell);
    c.AllowLocalForwarding = !sftp_only && p.Has(cpAllowLocalForwarding);
    c.AllowRemoteForwarding = !sftp_only && p.Has(cpAllowRemoteForwarding);
    return c;
}

TChannelSubsystem MakeSftpSubsystem(TSFTPServer& server, const TSSHConnectionClient& client) {
    // SFTP handles of every channel of this connection together.
    auto budget = std::make_shared<TSFTPHandleBudget>(TSFTPHandleBudget::ConnectionLimit());
    return [&server, budget, user = client.User, home = client.HomePath](IChannelStream& stream) {
        TSFTPServerHandler handler(server, stream, user, home);
        handler.SetHandleBudget(budget);
        // Before version 6, the common clients send SYMLINK as (target, link).
        handler.Session().SwapSymlinkArguments = true;
        return handler.Run();
    };
}

TSSHServer::TConnectionServiceFactory MakeConnectionServiceFactory(const TSSHConnectionFactoryOptions& options) {
    return [options](TSSHServer& sender, const std::shared_ptr<ISSHTransportLink>& link,
                     const TSSHClientInfo& info) -> std::shared_ptr<ISSHConnectionService> {
        TSSHConnectionOptions opt;
        opt.TimeoutSeconds = sender.Timeout();
        opt.ShellEnabled = options.ShellEnabled;
        const TSSHConnectionClient client = ConnectionClientOf(info, options.SFTPOnly);
        if (options.SFTPServer) opt.Sftp = MakeSftpSubsystem(*options.SFTPServer, client);
        TSSHConnectionEvents events = options.Events;
        if (!events.OnClientError) {
            // Errors of channel messages go to the server's client-error event.
            TSSHServer* server = &sender;
            events.OnClientError = [server, info](const std::string& text) {
                server->ReportClientError(info, std::runtime_error(text));
            };
        }
        // The transport owns the service and ends it (ConnectionClosed) before it goes away.
        return std::make_shared<TSSHConnectionLayer>(*link, client, std::move(opt), std::move(events));
    };
}

}  // namespace quay::ssh
