// Plugs the connection layer into TSSHServer: each authenticated connection gets a
// TSSHConnectionLayer with the client's permissions, the server's time-out and an "sftp"
// subsystem served by the SFTP server component. The one place that knows both layers.
#pragma once

#include "ssh/connection.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"

namespace quay::ssh {

struct TSSHConnectionFactoryOptions {
    TSFTPServer* SFTPServer = nullptr;
    bool ShellEnabled = false;  // the shell switch; the product serves file transfer only
    bool SFTPOnly = true;       // grant SFTP alone, whatever else the account's mask holds
    TSSHConnectionEvents Events;
};

TSSHServer::TConnectionServiceFactory MakeConnectionServiceFactory(const TSSHConnectionFactoryOptions& options);

// The "sftp" subsystem of one connection: each channel that asks for it gets its own
// protocol handler on `server`, and the channels share one handle budget.
TChannelSubsystem MakeSftpSubsystem(TSFTPServer& server, const TSSHConnectionClient& client);

// The connection layer's view of a client, from the server's client information.
TSSHConnectionClient ConnectionClientOf(const TSSHClientInfo& info, bool sftp_only);

}  // namespace quay::ssh
