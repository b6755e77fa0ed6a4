// Plugs the connection layer into TSSHServer.
#include "ssh/connection_factory.h"

#include "ssh/sftp_handler.h"

#include <stdexcept>

namespace quay::ssh {

SSHConnectionClient ConnectionClientOf(const TSSHClientInfo& info, bool sftp_only) {
    SSHConnectionClient c;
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

ChannelSubsystem MakeSftpSubsystem(TSFTPServer& server, const SSHConnectionClient& client) {
    // SFTP handles of every channel of this connection together, and of every connection of
    // the account and of the source address.
    auto budget = std::make_shared<SFTPHandleBudget>(SFTPHandleBudget::ConnectionLimit());
    auto account = SFTPHandleBudget::ForAccount(client.User);
    auto address = SFTPHandleBudget::ForAddress(client.RemoteAddress);
    return [&server, budget, account, address, user = client.User, home = client.HomePath](IChannelStream& stream) {
        TSFTPServerHandler handler(server, stream, user, home);
        handler.AddHandleBudget(budget);
        handler.AddHandleBudget(account);
        handler.AddHandleBudget(address);
        // Before version 6, the common clients send SYMLINK as (target, link).
        handler.Session().SwapSymlinkArguments = true;
        return handler.Run();
    };
}

TSSHServer::ConnectionServiceFactory MakeConnectionServiceFactory(const SSHConnectionFactoryOptions& options) {
    return [options](TSSHServer& sender, const std::shared_ptr<ISSHTransportLink>& link,
                     const TSSHClientInfo& info) -> std::shared_ptr<ISSHConnectionService> {
        SSHConnectionOptions opt;
        opt.TimeoutSeconds = sender.Timeout();
        opt.ShellEnabled = options.ShellEnabled;
        const SSHConnectionClient client = ConnectionClientOf(info, options.SFTPOnly);
        if (options.SFTPServer) opt.Sftp = MakeSftpSubsystem(*options.SFTPServer, client);
        SSHConnectionEvents events = options.Events;
        if (!events.OnClientError) {
            // Errors of channel messages go to the server's client-error event.
            TSSHServer* server = &sender;
            events.OnClientError = [server, info](const std::string& text) {
                server->ReportClientError(info, std::runtime_error(text));
            };
        }
        // The transport owns the service and ends it (ConnectionClosed) before it goes away.
        return std::make_shared<SSHConnectionLayer>(*link, client, std::move(opt), std::move(events));
    };
}

}  // namespace quay::ssh
