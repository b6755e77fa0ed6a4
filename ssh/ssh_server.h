// TSSHServer: the SSH-2 server component. It owns the listener, runs each accepted client's
// handshake (identification, key exchange, authentication) on a thread of its own, then hands
// the authenticated connection to event-driven packet processing and the connection layer.
//
// Threads (who starts each, who joins it, what ends it):
//   listener      Activate() starts it (ListenLoop); it ends when Deactivate() sets stop_ or
//                 MaxAcceptedConnections is reached; Deactivate() joins it.
//   handshake     one per accepted client (ConnectionThread, started by Accept): runs
//                 identification, key exchange and authentication, hands an authenticated
//                 connection to the I/O threads and ends. Finished ones are joined by the
//                 listener (Reap); Deactivate() closes the rest's sockets and joins them.
//   I/O (2)       Activate() starts them on the io_context; every established connection's
//                 packets are read, dispatched and written there, one strand per connection
//                 (transport.cpp). Deactivate() stops the context and joins them last.
//   data-flow     started by a connection's connection layer (RunThread), one per SFTP
//                 session and two per relay (connection.cpp, connection_relays.cpp). Each
//                 ends when its channel closes or its stream ends; finished ones are joined
//                 when the next starts, the rest when the connection closes (ConnectionClosed).
//   forward       one per "tcpip-forward" listener (channel_relay.h); joined by its Stop(),
//                 on cancel or when the connection closes.
//
// Locks, outermost first; a thread holding one may take only those below it:
//   1. server: threads_mutex_, then open_mutex_; infos_mutex_, sources_mutex_ and
//      sessions_mutex_ are taken alone.
//   2. connection layer: SSHConnectionLayer::lock_ (channel table), threads_lock_.
//   3. channel: TSsh2Channel::read_m_, send_m_ (never both at once, never with lock_).
//   4. transport: TSsh2ServerConnection::send_mutex_, the packet lock. Innermost: nothing
//      outside the transport is called with it held, so the connection layer and the
//      channels may send while holding theirs, never the reverse.
//   The store's locks (storage, then list, then item) are taken by authentication on the
//   handshake thread with none of these held.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/limits.h"
#include "ssh/client_info.h"
#include "ssh/connection_service.h"
#include "ssh/ssh_algorithms.h"

namespace quay::store {
class TStorage;
}

namespace quay::ssh {

class TSsh2ServerConnection;
class TSSHServer;

// The listener's and the engine's further settings. The setters of the listener settings
// refuse changes while the server is active.
class TSSHServerOptions {
public:
    explicit TSSHServerOptions(const TSSHServer& owner) : owner_(owner) {}

    const std::string& ListenAddress() const { return listen_address_; }
    void SetListenAddress(const std::string& v);
    TIPVersion IPVersion() const { return ip_version_; }
    void SetIPVersion(TIPVersion v);
    int ListenBacklog() const { return listen_backlog_; }
    void SetListenBacklog(int v);
    bool TCPKeepAlive() const { return tcp_keep_alive_; }
    void SetTCPKeepAlive(bool v);
    int MaxAcceptedConnections() const { return max_accepted_; }
    void SetMaxAcceptedConnections(int v);
    int MaxStartups() const { return max_startups_; }
    void SetMaxStartups(int v);
    int MaxOpenedConnections() const { return max_opened_; }
    void SetMaxOpenedConnections(int v);
    // Most established sessions at once: in total (held further to the descriptors the
    // process has, UsableDescriptors), per account and per source address; 0 is no limit.
    // A login beyond a cap is disconnected before it is told it succeeded.
    int MaxSessions() const { return max_sessions_; }
    void SetMaxSessions(int v);
    int MaxSessionsPerUser() const { return max_sessions_per_user_; }
    void SetMaxSessionsPerUser(int v);
    int MaxSessionsPerAddress() const { return max_sessions_per_address_; }
    void SetMaxSessionsPerAddress(int v);
    // Most handshakes one source address may have running at once; 0 is no limit.
    int MaxStartupsPerSource() const { return max_startups_per_source_; }
    void SetMaxStartupsPerSource(int v);

    bool AllowEmptyPassword() const { return allow_empty_password_; }
    void SetAllowEmptyPassword(bool v) { allow_empty_password_ = v; }
    const std::string& Banner() const { return banner_; }
    void SetBanner(const std::string& v) { banner_ = v; }
    int ClientAliveCountMax() const { return client_alive_count_max_; }
    void SetClientAliveCountMax(int v) { client_alive_count_max_ = v; }
    int ClientAliveInterval() const { return client_alive_interval_; }
    void SetClientAliveInterval(int v) { client_alive_interval_ = v; }
    const std::string& RekeyLimit() const { return rekey_limit_; }
    // Normalised: trimmed, upper-cased, cut after the first of "G", "M", "K".
    void SetRekeyLimit(const std::string& v);
    const std::string& ServerVersion() const { return server_version_; }
    void SetServerVersion(const std::string& v) { server_version_ = v; }
    // Leads the offers with what today's clients prefer: curve25519-sha256 (and its
    // @libssh.org name), chacha20-poly1305 and AES-GCM (added to the ciphers when the set
    // lacks them), and an Ed25519 host key before the others; the rest follows in the
    // usual order. Off by default, so the offer is exactly the algorithm sets.
    bool PreferModernAlgorithms() const { return prefer_modern_; }
    void SetPreferModernAlgorithms(bool v);
    // Whether signatures that hash with SHA-1 ("ssh-rsa", "ssh-dss") are offered for the
    // host key and accepted from users. On by default.
    bool Sha1Signatures() const { return sha1_signatures_; }
    void SetSha1Signatures(bool v);

private:
    void Guard() const;

    const TSSHServer& owner_;
    std::string listen_address_;
    TIPVersion ip_version_ = ivIPv4;
    int listen_backlog_ = 5;
    bool tcp_keep_alive_ = true;
    int max_accepted_ = 0;
    int max_startups_ = limits::kSshDefaultMaxStartups;
    int max_opened_ = 0;
    int max_startups_per_source_ = limits::kSshMaxStartupsPerSource;
    int max_sessions_ = limits::kSshDefaultMaxSessions;
    int max_sessions_per_user_ = limits::kSshDefaultMaxSessionsPerUser;
    int max_sessions_per_address_ = limits::kSshDefaultMaxSessionsPerAddress;
    bool allow_empty_password_ = false;
    std::string banner_;
    int client_alive_count_max_ = 3;
    int client_alive_interval_ = 0;
    std::string rekey_limit_;
    std::string server_version_ = "SSH-2.0-QuaySSH_1.0";
    bool prefer_modern_ = false;
    bool sha1_signatures_ = true;
};

// The offer a product server makes: the safe sets (kSafeKexSet, kSafeCipherSet,
// kSafeMacSet) without SHA-1 signatures, today's preferred names first; with `allow_legacy`
// the engine's default sets and every signature. The server must be inactive.
void ApplyAlgorithmPolicy(TSSHServer& server, bool allow_legacy);

// Bytes of a normalised RekeyLimit ("1M" -> 1048576; "" -> 0, no volume re-keying).
std::uint64_t RekeyLimitBytes(const std::string& normalised);

class TSSHServer {
public:
    using ErrorEvent = std::function<void(TSSHServer& sender, const std::exception& error)>;
    using BeforeClientConnectEvent =
        std::function<void(TSSHServer& sender, const asio::ip::tcp::endpoint& remote, bool& cancel)>;
    using ClientEvent = std::function<void(TSSHServer& sender, const TSSHClientInfo& info)>;
    using ClientErrorEvent =
        std::function<void(TSSHServer& sender, const TSSHClientInfo& info, const std::exception& error)>;
    // Creates the connection layer of an authenticated connection (none: the session stays
    // open without channels).
    using ConnectionServiceFactory = std::function<std::shared_ptr<ISSHConnectionService>(
        TSSHServer& sender, std::shared_ptr<ISSHTransportLink> link, const TSSHClientInfo& info)>;

    TSSHServer();
    ~TSSHServer();
    TSSHServer(const TSSHServer&) = delete;
    TSSHServer& operator=(const TSSHServer&) = delete;

    int Port() const { return port_; }
    void SetPort(int v);
    int Timeout() const { return timeout_; }
    void SetTimeout(int v);
    const std::string& KeyNameRSA() const { return key_names_[aaRSA]; }
    void SetKeyNameRSA(const std::string& v);
    const std::string& KeyNameDSA() const { return key_names_[aaDSA]; }
    void SetKeyNameDSA(const std::string& v);
    const std::string& KeyNameEC() const { return key_names_[aaEC]; }
    void SetKeyNameEC(const std::string& v);
    AlgorithmSet KeyExchangeAlgorithms() const { return kex_; }
    void SetKeyExchangeAlgorithms(AlgorithmSet v);
    AlgorithmSet Ciphers() const { return ciphers_; }
    void SetCiphers(AlgorithmSet v);
    AlgorithmSet HMACs() const { return hmacs_; }
    void SetHMACs(AlgorithmSet v);
    AlgorithmSet HostKeyAlgorithms() const { return host_key_algorithms_; }
    void SetHostKeyAlgorithms(AlgorithmSet v);
    AlgorithmSet Authentications() const { return authentications_; }
    void SetAuthentications(AlgorithmSet v);
    bool AllowCompression() const { return allow_compression_; }
    void SetAllowCompression(bool v);
    TSSHServerOptions& Options() { return options_; }
    const TSSHServerOptions& Options() const { return options_; }
    store::TStorage* Storage() const { return storage_; }
    void SetStorage(store::TStorage* storage);
    void SetConnectionServiceFactory(ConnectionServiceFactory factory);
    // Starts the handshake threads; tests replace it to make thread creation fail.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    void SetThreadStarter(ThreadStarter starter) { thread_starter_ = std::move(starter); }

    bool Active() const;
    void SetActive(bool active);
    void Start() { SetActive(true); }
    void Stop() { SetActive(false); }
    // The port actually bound (useful with Port 0).
    int BoundPort() const { return bound_port_; }

    // Snapshots of the established sessions, indexed from 0.
    int ClientInfoCount() const;
    TSSHClientInfo ClientInfos(int index) const;

    // The events are taken when the server is activated and used from its threads; a change
    // while it is active applies from the next activation.
    ErrorEvent OnError;
    BeforeClientConnectEvent BeforeClientConnect;
    ClientEvent AfterClientConnect;
    ClientEvent AfterClientDisconnect;
    ClientErrorEvent OnClientError;

    // Reports an error of an established connection's layers through OnClientError (as it
    // was at activation).
    void ReportClientError(const TSSHClientInfo& info, const std::exception& error);

private:
    struct ConnectionThread;
    struct OpenConnection;

    void Guard() const;
    void Activate();
    void Deactivate();
    TSshConnectionParameters BuildTemplate();
    void ListenLoop();
    void Accept(asio::ip::tcp::socket socket);
    void RunHandshake(const std::shared_ptr<OpenConnection>& connection, ConnectionThread* thread);
    // Joins the handshake threads that have finished and drops closed connections. Only the
    // listener calls it, so no handshake thread ever waits for another.
    void Reap();
    bool TakeSourceSlot(const std::string& source, bool force);
    // Counts an authenticated session against the caps; false (and nothing counted) when a
    // cap is reached. ReleaseSession undoes it once.
    bool AdmitSession(const std::shared_ptr<OpenConnection>& connection, const TSSHClientInfo& info);
    void ReleaseSession(OpenConnection& connection);
    void ReleaseSourceSlot(const std::string& source);

    int port_ = 22;
    int timeout_ = 60;
    std::string key_names_[aaCount];
    AlgorithmSet kex_ = 0xFF;
    AlgorithmSet ciphers_ = 0x3FF;
    AlgorithmSet hmacs_ = 0xFF;
    AlgorithmSet host_key_algorithms_ = SetOf(aaRSA) | SetOf(aaEC);
    AlgorithmSet authentications_ = SetOf(atPublicKey) | SetOf(atPassword);
    bool allow_compression_ = true;
    TSSHServerOptions options_;
    store::TStorage* storage_ = nullptr;
    ConnectionServiceFactory service_factory_;
    ThreadStarter thread_starter_;

    // Set at activation, read by the listener and connection threads.
    struct Events {
        ErrorEvent error;
        BeforeClientConnectEvent before_connect;
        ClientEvent after_connect;
        ClientEvent after_disconnect;
        ClientErrorEvent client_error;
    } events_;
    std::shared_ptr<const TSshConnectionParameters> template_;
    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> io_threads_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    std::thread listener_;
    std::atomic<bool> listening_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> clearing_{false};
    std::atomic<int> handshakes_{0};
    int bound_port_ = 0;

    mutable std::mutex threads_mutex_;  // guards threads_
    std::list<std::unique_ptr<ConnectionThread>> threads_;
    mutable std::mutex open_mutex_;  // guards open_
    std::list<std::shared_ptr<OpenConnection>> open_;
    std::mutex sources_mutex_;  // guards handshakes_by_source_
    std::map<std::string, int> handshakes_by_source_;
    std::mutex sessions_mutex_;  // guards the session counts
    int sessions_ = 0;
    int session_cap_ = 0;  // the effective total, set at activation
    std::map<std::string, int> sessions_by_user_, sessions_by_source_;
    mutable std::mutex infos_mutex_;  // guards infos_
    std::list<std::shared_ptr<OpenConnection>> infos_;
};

}  // namespace quay::ssh
