// Plugs the connection layer into TSSHServer: each authenticated connection gets a
// SSHConnectionLayer with the client's permissions, the server's time-out and an "sftp"
// subsystem served by the SFTP server component. The one place that knows both layers.
#pragma once

#include "ssh/connection.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"

namespace quay::ssh {

struct SSHConnectionFactoryOptions {
    TSFTPServer* SFTPServer = nullptr;
    bool ShellEnabled = false;  // the shell switch; the product serves file transfer only
    bool SFTPOnly = true;       // grant SFTP alone, whatever else the account's mask holds
    SSHConnectionEvents Events;
};

TSSHServer::ConnectionServiceFactory MakeConnectionServiceFactory(const SSHConnectionFactoryOptions& options);

// The "sftp" subsystem of one connection: each channel that asks for it gets its own
// protocol handler on `server`, and the channels share one handle budget.
ChannelSubsystem MakeSftpSubsystem(TSFTPServer& server, const SSHConnectionClient& client);

// The connection layer's view of a client, from the server's client information.
SSHConnectionClient ConnectionClientOf(const TSSHClientInfo& info, bool sftp_only);

}  // namespace quay::ssh
