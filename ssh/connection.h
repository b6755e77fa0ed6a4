// The SSH connection layer of one authenticated connection (RFC 4254): channel opening,
// channel and global requests, flow control, the hand-over of "sftp" subsystems to the
// subsystem it was given, shells and commands, and TCP forwarding in both directions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/wire.h"
#include "ssh/channel.h"
#include "ssh/channel_relay.h"
#include "ssh/channel_stream.h"
#include "ssh/connection_service.h"

namespace quay::ssh {

// What the connection layer needs to know of its authenticated client.
struct SSHConnectionClient {
    std::string User;
    std::string HomePath;
    std::string ClientVersion;  // the client's identification string
    std::string RemoteAddress;
    std::uint32_t RemotePort = 0;
    bool AllowLocalForwarding = false;
    bool AllowRemoteForwarding = false;
    bool AllowShell = false;
    bool AllowSFTP = false;
};

// What the application sees of a channel.
struct TSSHChannelInfo {
    SSHConnectionClient Client;
    std::string DestHost;
    std::uint32_t DestPort = 0;
    bool Remote = false;  // opened for "direct-tcpip"
    bool Session = false;
    bool Direct = false;  // the application moves the data itself
    bool Shell = false;
    std::shared_ptr<TSsh2Channel> Channel;
};

// Settings copied from the server into each connection.
struct SSHConnectionOptions {
    int TimeoutSeconds = 60;
    bool ShellEnabled = true;  // the shell switch
    // Serves an "sftp" subsystem on its channel; without it "sftp" subsystems are refused.
    ChannelSubsystem Sftp;
};

// Hooks into the server's events. Each may be empty.
struct SSHConnectionEvents {
    std::function<void(TSSHChannelInfo&, bool& direct)> BeforeChannelConnect;
    std::function<void(TSSHChannelInfo&)> AfterChannelDisconnect;
    std::function<void(TSSHChannelInfo&, const std::string&)> OnChannelError;
    std::function<void(const std::string&)> OnClientError;
    std::function<void(const SSHConnectionClient&)> BeforeShellConnect;
    std::function<void(const SSHConnectionClient&)> AfterShellDisconnect;
    // May change whether a "tcpip-forward" is allowed.
    std::function<void(const std::string& address, std::uint32_t port, bool& allow)> OnRemotePortForwardingRequest;
    std::function<void(const std::string& address, std::uint32_t port)> OnCancelRemotePortForwardingRequest;
    // Direct mode: data from the client of a channel whose Direct flag is set.
    std::function<void(TSSHChannelInfo&, const std::uint8_t*, std::size_t)> OnDataFromClient;
};

// The channel component: a protocol channel with what the application knows of it.
struct TSSHChannel {
    TSSHChannelInfo Info;
    bool SessionOpened = false;  // a "shell", "exec" or "subsystem" took it
    // Ends the relay's far end when the channel closes, so its threads stop waiting on it.
    std::function<void()> StopRelay;
};

class SSHConnectionLayer : public ISSHConnectionService {
public:
    SSHConnectionLayer(ISSHTransportLink& link, SSHConnectionClient client, SSHConnectionOptions options,
                       SSHConnectionEvents events = {});
    ~SSHConnectionLayer() override;

    void HandlePayload(const std::uint8_t* data, std::size_t size) override;
    void KeyExchangeDone() override;
    void ConnectionClosed() override;

    // The text of a refused channel or request (reason 1 of RFC 4254 5.1).
    static constexpr char kProhibitedText[] = "Opening channel is administratively prohibited";

    // Snapshot of the open channels' information.
    std::vector<TSSHChannelInfo> ChannelInfos() const;
    // Writes to a channel in direct mode.
    bool SendToClient(TSSHChannelInfo& info, const std::uint8_t* p, std::size_t n);

private:
    void GlobalRequest(net::WireReader& in);
    void ChannelOpen(net::WireReader& in);
    void ChannelRequest(net::WireReader& in);
    void ChannelOpenReply(std::uint8_t type, net::WireReader& in);
    // Marks the channel open, asks the application about direct mode, confirms it.
    void Confirm(TSSHChannel& ch, std::uint32_t sender, std::uint32_t window, std::uint32_t max_packet);
    // "sftp", "shell" or "exec" (with its command) on a session channel, at most once.
    void OpenSession(TSSHChannel& ch, const std::string& kind, const std::string& arg, bool want_reply);
    // Runs a subsystem on the channel's own data-flow thread.
    void StartSubsystem(const std::shared_ptr<TSSHChannel>& ch, const ChannelSubsystem& run);
    // A "shell" or "exec" (with its command); false when no process could be started.
    bool StartShell(const std::shared_ptr<TSSHChannel>& ch, const std::string& command, bool want_reply);
    void StartRelay(const std::shared_ptr<TSSHChannel>& ch, std::unique_ptr<IChannelEndpoint> far, bool process,
                    const std::function<void()>& on_end = {});
    void StartDirectRead(const std::shared_ptr<TSSHChannel>& ch);
    void OpenDirectTcpip(const std::shared_ptr<TSSHChannel>& ch, std::uint32_t sender, std::uint32_t window,
                         std::uint32_t max_packet, const std::string& host, std::uint32_t port);
    void OpenForwardedChannel(std::uint32_t listen_port, const std::string& address,
                              std::unique_ptr<IChannelEndpoint> far);
    std::shared_ptr<TSSHChannel> NewChannel(Ssh2ChannelKind kind);
    std::shared_ptr<TSSHChannel> Find(std::uint32_t local_id) const;
    // Closes a channel: CHANNEL_CLOSE to the client once, out of the lookup, threads woken.
    void CloseChannel(std::uint32_t local_id);
    void OpenFailure(std::uint32_t recipient, std::uint32_t reason);
    void Reply(std::uint8_t type, std::uint32_t recipient);
    void ClientError(const std::string& text);
    // Starts a data-flow thread; false when none could be started (the caller fails its channel).
    bool RunThread(std::function<void()> body);
    std::chrono::milliseconds Timeout() const { return std::chrono::seconds(options_.TimeoutSeconds); }

    ISSHTransportLink& link_;
    const SSHConnectionClient client_;
    const SSHConnectionOptions options_;
    const SSHConnectionEvents events_;

    mutable std::mutex lock_;  // guards channels_, next_id_, pending_, listeners_, closing_
    std::map<std::uint32_t, std::shared_ptr<TSSHChannel>> channels_;
    std::uint32_t next_id_ = 1;
    // "forwarded-tcpip" channels waiting for the client's confirmation, with their far end.
    std::map<std::uint32_t, std::unique_ptr<IChannelEndpoint>> pending_;
    std::map<std::uint32_t, std::unique_ptr<ForwardListener>> listeners_;
    std::map<std::uint32_t, std::shared_ptr<std::atomic<int>>> listener_counts_;
    bool closing_ = false;

    std::mutex threads_lock_;  // guards threads_
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> threads_;
};

}  // namespace quay::ssh
