// TSSHServer: activation, listener, handshake threads, session lists and deactivation.
#include "ssh/ssh_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "platform/limits.h"
#include "platform/process.h"
#include "ssh/socket_wait.h"
#include "ssh/ssh_error.h"
#include "ssh/transport.h"
#include "ssh/userauth.h"
#include "store/file_storage.h"

namespace quay::ssh {

// ---- options --------------------------------------------------------------------

void TSSHServerOptions::Guard() const {
    // Every option setter that calls this refuses changes while the owning server is listening,
    // with seServerOpened.
    if (owner_.Active()) Fail(TEngineErrorCode::seServerOpened, msg::kServerOpened);
}

namespace {
// Strips spaces only, not tabs or line breaks. A string made only of spaces becomes empty.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}
}  // namespace

void TSSHServerOptions::SetListenAddress(const std::string& v) {
    Guard();
    // An address that is empty after trimming makes Activate listen on the wildcard address of the
    // chosen IP version.
    listen_address_ = Trim(v);
}
void TSSHServerOptions::SetIPVersion(TIPVersion v) {
    Guard();
    ip_version_ = v;
}
void TSSHServerOptions::SetListenBacklog(int v) {
    Guard();
    listen_backlog_ = v;
}
void TSSHServerOptions::SetTCPKeepAlive(bool v) {
    Guard();
    tcp_keep_alive_ = v;
}
void TSSHServerOptions::SetMaxAcceptedConnections(int v) {
    Guard();
    max_accepted_ = v;
}
void TSSHServerOptions::SetMaxStartups(int v) {
    Guard();
    max_startups_ = v;
}
void TSSHServerOptions::SetMaxOpenedConnections(int v) {
    Guard();
    max_opened_ = v;
}
void TSSHServerOptions::SetMaxStartupsPerSource(int v) {
    Guard();
    max_startups_per_source_ = v;
}

void TSSHServerOptions::SetMaxSessions(int v) {
    Guard();
    max_sessions_ = v;
}
void TSSHServerOptions::SetMaxSessionsPerUser(int v) {
    Guard();
    max_sessions_per_user_ = v;
}
void TSSHServerOptions::SetMaxSessionsPerAddress(int v) {
    Guard();
    max_sessions_per_address_ = v;
}

void TSSHServerOptions::SetPreferModernAlgorithms(bool v) {
    Guard();
    prefer_modern_ = v;
}

void TSSHServerOptions::SetSha1Signatures(bool v) {
    Guard();
    sha1_signatures_ = v;
}

// Goes through the guarded setters, so it throws seServerOpened on an active server. allow_legacy
// keeps the engine's defaults, otherwise the safe sets are used; modern-first ordering is switched
// on either way.
void ApplyAlgorithmPolicy(TSSHServer& server, bool allow_legacy) {
    server.SetKeyExchangeAlgorithms(allow_legacy ? kDefaultKexSet : kSafeKexSet);
    server.SetCiphers(allow_legacy ? kDefaultCipherSet : kSafeCipherSet);
    server.SetHMACs(allow_legacy ? kDefaultMacSet : kSafeMacSet);
    server.Options().SetSha1Signatures(allow_legacy);
    server.Options().SetPreferModernAlgorithms(true);
}

void TSSHServerOptions::SetRekeyLimit(const std::string& v) {
    // Upper-cases the text and cuts it after the first unit letter found, trying G, then M, then
    // K: "512mb" becomes "512M". Only the stored text changes here; RekeyLimitBytes converts it
    // when BuildTemplate runs.
    std::string s = Trim(v);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    for (char letter : {'G', 'M', 'K'}) {
        const auto pos = s.find(letter);
        if (pos != std::string::npos) {
            s.resize(pos + 1);
            break;
        }
    }
    rekey_limit_ = s;
}

// A bare number counts in kibibytes, the same as a K suffix (factor 1024); M and G multiply by
// 2^20 and 2^30. For example, "512M" gives 512 × 1048576 = 536870912 bytes, and empty text gives
// 0.
std::uint64_t RekeyLimitBytes(const std::string& s) {
    if (s.empty()) return 0;
    double factor = 1024;
    std::string number = s;
    switch (s.back()) {
        case 'G':
            factor = 1073741824.0;
            number.pop_back();
            break;
        case 'M':
            factor = 1048576.0;
            number.pop_back();
            break;
        case 'K': number.pop_back(); break;
        default: break;
    }
    try {
        std::size_t used = 0;
        const double value = std::stod(number, &used);
        // Comparing `used` with the size rejects trailing characters that stod stopped at: "12X"
        // has no unit letter, stod reads 2 of 3 characters, and 0 results. Zero or negative values
        // also give 0.
        if (used != number.size() || value <= 0) return 0;
        // Fractions are rounded to whole bytes: "1.5K" gives 1536.
        return static_cast<std::uint64_t>(std::llround(value * factor));
    } catch (const std::exception&) {
        return 0;  // not a number: volume re-keying stays off
    }
}

// ---- per-connection bookkeeping ------------------------------------------------

struct TSSHServer::OpenConnection {
    // The connection owns its transport. The handlers installed on the transport hold only weak
    // references back to this record.
    std::shared_ptr<TSsh2ServerConnection> transport;
    std::chrono::steady_clock::time_point accepted;
    std::string source;    // the client's address, for the per-source handshake count
    std::string user_key;  // the account as the session caps count it
    // True while this connection is counted in sessions_ and in the per-user and per-address maps.
    // ReleaseSession clears it exactly once.
    std::atomic<bool> admitted{false};
    // Set after authentication and service setup, just before the connection enters infos_.
    std::atomic<bool> established{false};
    // Once true, Accept stops counting the connection against MaxOpenedConnections and Reap drops
    // it from open_.
    std::atomic<bool> closed{false};
};

// One per handshake thread. RunHandshake sets `finished` as its very last step, which tells Reap
// the thread can be joined without waiting on the handshake.
struct TSSHServer::ConnectionThread {
    std::thread thread;
    std::atomic<bool> finished{false};
    std::shared_ptr<OpenConnection> connection;
};

// ---- properties -------------------------------------------------------------------

TSSHServer::TSSHServer() : options_(*this) {}

// Errors from Deactivate are swallowed so destruction never throws.
TSSHServer::~TSSHServer() {
    try {
        Deactivate();
    } catch (...) {
    }
}

void TSSHServer::Guard() const {
    if (Active()) Fail(TEngineErrorCode::seServerOpened, msg::kServerOpened);
}

void TSSHServer::SetPort(int v) {
    Guard();
    port_ = v;
}
void TSSHServer::SetTimeout(int v) {
    Guard();
    timeout_ = v;
}
void TSSHServer::SetKeyNameRSA(const std::string& v) {
    Guard();
    key_names_[aaRSA] = v;
}
void TSSHServer::SetKeyNameDSA(const std::string& v) {
    Guard();
    key_names_[aaDSA] = v;
}
void TSSHServer::SetKeyNameEC(const std::string& v) {
    Guard();
    key_names_[aaEC] = v;
}
void TSSHServer::SetKeyExchangeAlgorithms(AlgorithmSet v) {
    Guard();
    kex_ = v;
}
void TSSHServer::SetCiphers(AlgorithmSet v) {
    Guard();
    ciphers_ = v;
}
void TSSHServer::SetHMACs(AlgorithmSet v) {
    Guard();
    hmacs_ = v;
}
void TSSHServer::SetHostKeyAlgorithms(AlgorithmSet v) {
    Guard();
    host_key_algorithms_ = v;
}
void TSSHServer::SetAuthentications(AlgorithmSet v) {
    Guard();
    authentications_ = v;
}
void TSSHServer::SetAllowCompression(bool v) {
    Guard();
    allow_compression_ = v;
}

// The template's credential checks capture the raw storage pointer, so the server is stopped
// before the pointer changes. Passing the same pointer again keeps it running.
void TSSHServer::SetStorage(store::TStorage* storage) {
    if (storage == storage_) return;
    Deactivate();
    storage_ = storage;
}

void TSSHServer::SetConnectionServiceFactory(ConnectionServiceFactory factory) {
    service_factory_ = std::move(factory);
}

// Tracks the listener only. ListenLoop clears listening_ when it stops after
// MaxAcceptedConnections, while sessions and the I/O context stay up until Deactivate.
bool TSSHServer::Active() const { return listening_; }

// Activating while active does nothing. Deactivation is always attempted, and it returns at once
// when nothing was started.
void TSSHServer::SetActive(bool active) {
    if (active) {
        if (!Active()) Activate();
    } else {
        Deactivate();
    }
}

int TSSHServer::ClientInfoCount() const {
    std::lock_guard lock(infos_mutex_);
    return static_cast<int>(infos_.size());
}

TSSHClientInfo TSSHServer::ClientInfos(int index) const {
    std::lock_guard lock(infos_mutex_);
    if (index < 0 || index >= static_cast<int>(infos_.size())) throw std::out_of_range("ClientInfos index");
    // The index is a position in infos_, which holds established sessions in the order they were
    // established. std::next walks the list, and the info is read under the lock.
    return (*std::next(infos_.begin(), index))->transport->Info();
}

// ---- activation -----------------------------------------------------------------

TSshConnectionParameters TSSHServer::BuildTemplate() {
    if (!storage_) Fail(TEngineErrorCode::seStorageNoSet, msg::kStorageNoSet);
    // Key names used when no name was set for a kind, indexed by the asymmetric ordinal.
    static const char* kDefaultNames[aaCount] = {"ssh-dss", "ssh-rsa", "ecdsa"};
    TSshConnectionParameters t;
    // Kinds outside host_key_algorithms_, or with no stored key, are skipped silently. Only a
    // stored key of another algorithm fails: a DSA key under the default RSA name gives "Algorithm
    // of key ssh-rsa is not ssh-rsa".
    for (TAsymmetricAlgorithm kind : {aaRSA, aaDSA, aaEC}) {
        if (!InSet(host_key_algorithms_, kind)) continue;
        const std::string name = key_names_[kind].empty() ? kDefaultNames[kind] : key_names_[kind];
        store::TKey* key = storage_->Keys()->FindKey(name);
        if (!key) continue;
        if (key->Algorithm() != kind)
            Fail(TEngineErrorCode::seBadKeyAlgorithm,
                 FormatErrorText(msg::kBadKeyAlgorithm, {name, AsymmetricKindName(kind)}));
        t.HostKeys[kind] = std::make_shared<SshKey>(key->KeyCopy());
    }
    const bool modern = options_.PreferModernAlgorithms();
    // Ed25519 leads the host-key list only in modern mode; otherwise the order is RSA, DSA, then
    // EC.
    const bool ed25519_first = modern && t.HostKeys[aaEC] && t.HostKeys[aaEC]->BlobName() == "ssh-ed25519";
    std::string host_keys;
    auto add_names = [&](TAsymmetricAlgorithm kind) {
        if (!t.HostKeys[kind]) return;
        // Each key adds all its signature names except SHA-1 ones when those are off. A key whose
        // names all hash with SHA-1 then adds nothing.
        for (const auto& n : t.HostKeys[kind]->SignatureNames())
            if (options_.Sha1Signatures() || !IsSha1Signature(n)) host_keys += (host_keys.empty() ? "" : ",") + n;
    };
    if (ed25519_first) add_names(aaEC);
    add_names(aaRSA);
    add_names(aaDSA);
    if (!ed25519_first) add_names(aaEC);
    // Fails when no name qualifies, before Activate opens any socket.
    if (host_keys.empty()) Fail(TEngineErrorCode::seHostKeysNotFound, msg::kHostKeysNotFound);
    t.KeyExchangeList = KexOffer(kex_, modern);
    t.ModernAlgorithmsFirst = modern;
    t.HostKeyList = host_keys;
    t.CompressionList = allow_compression_ ? "none,zlib,zlib@openssh.com" : "none";
    // Modern mode adds the three AEAD ciphers even when ciphers_ leaves them out, in line with
    // CipherOffer, which puts them first regardless of the set.
    t.Ciphers = modern ? ciphers_ | SetOf(saChaCha20_Poly1305) | SetOf(saAES128_gcm) | SetOf(saAES256_gcm) : ciphers_;
    t.HMACs = hmacs_;
    t.WindowSize = limits::kChannelWindow;
    t.MaxPacketSize = limits::kChannelMaxPacket;
    t.RekeyLimitBytes = RekeyLimitBytes(options_.RekeyLimit());
    t.ClientAliveInterval = options_.ClientAliveInterval();
    t.ClientAliveCountMax = options_.ClientAliveCountMax();
    t.IPVersion = options_.IPVersion();
    t.Banner = options_.Banner();
    t.ServerVersion = options_.ServerVersion();
    t.Authentications = authentications_;
    t.Sha1Signatures = options_.Sha1Signatures();
    t.AllowEmptyPassword = options_.AllowEmptyPassword();
    t.TimeoutSeconds = timeout_;
    store::TStorage* storage = storage_;
    // Captures the storage pointer rather than the server. It returns `accept` as it stands after
    // the storage's check.
    t.CheckUserPass = [storage](TSSHClientInfo& info, const std::string& password, bool accept) {
        store::TStorageUtils::CheckUserPass(storage, info, password, accept);
        return accept;
    };
    t.CheckUserKey = [storage](TSSHClientInfo& info, const SshKey& key, bool accept) {
        store::TStorageUtils::CheckUserKey(storage, info, key.Key(), accept);
        return accept;
    };
    return t;
}

// The reserve is the larger of the SFTP reserve and a quarter of the process limit. With a limit
// of 1024 and a reserve of 256, 768 are usable. Whenever the limit is not above reserve + 64, the
// result is 64.
std::size_t UsableDescriptors() {
    const std::size_t descriptors = platform::DescriptorLimit();
    const std::size_t reserve = std::max(limits::kSftpDescriptorReserve, descriptors / 4);
    return descriptors > reserve + 64 ? descriptors - reserve : 64;
}

void TSSHServer::Activate() {
    // The template is built first, so storage and key errors throw before any socket or thread
    // exists.
    auto params = std::make_shared<const TSshConnectionParameters>(BuildTemplate());
    auto io = std::make_unique<asio::io_context>();
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(*io);
    const TIPVersion ipv = options_.IPVersion();
    asio::ip::address address =
        ipv == ivIPv4 ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::address(asio::ip::address_v6::any());
    if (!options_.ListenAddress().empty()) address = asio::ip::make_address(options_.ListenAddress());
    asio::error_code open_error;
    acceptor->open(asio::ip::tcp::endpoint(address, 0).protocol(), open_error);
    // Falls back only when both versions were asked for and no address was given; any other open
    // error goes to the caller.
    if (open_error && ipv == ivIPBoth && options_.ListenAddress().empty()) {
        // A host without IPv6 still serves IPv4 when both were asked for.
        address = asio::ip::address_v4::any();
        acceptor->open(asio::ip::tcp::v4());
    } else if (open_error) {
        throw asio::system_error(open_error);
    }
    const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port_));
    // Bind errors reach the caller of Active := true.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    // The IPv6 socket is dual-stack for ivIPBoth, so it also takes IPv4-mapped clients, and
    // IPv6-only for ivIPv6.
    if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(ipv == ivIPv6));
    acceptor->set_option(asio::socket_base::keep_alive(options_.TCPKeepAlive()));
    acceptor->bind(endpoint);
    acceptor->listen(options_.ListenBacklog());
    // Reads back the port actually bound, which differs from port_ when port_ is 0.
    bound_port_ = acceptor->local_endpoint().port();

    {
        // Each session is budgeted kSshSessionDescriptorDivisor descriptors, and the result is
        // clamped to 2^30 so it fits an int. A positive MaxSessions can only lower this cap; zero
        // or less leaves the descriptor-based cap.
        const int by_descriptors = static_cast<int>(
            std::min<std::size_t>(UsableDescriptors() / limits::kSshSessionDescriptorDivisor, 1 << 30));
        const int setting = options_.MaxSessions();
        std::lock_guard lock(sessions_mutex_);
        session_cap_ = setting > 0 ? std::min(setting, by_descriptors) : by_descriptors;
    }
    template_ = std::move(params);
    events_ = {OnError, BeforeClientConnect, AfterClientConnect, AfterClientDisconnect, OnClientError};
    io_ = std::move(io);
    acceptor_ = std::move(acceptor);
    // The work guard keeps io_->run() from returning while no operation is pending. Two threads
    // run the context.
    work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_->get_executor());
    for (int i = 0; i < 2; ++i) io_threads_.emplace_back([this] { io_->run(); });
    // Both flags are set before the listener starts, so ListenLoop does not exit at once and
    // Active is true when Activate returns.
    stop_ = false;
    listening_ = true;
    listener_ = std::thread([this] { ListenLoop(); });
}

void TSSHServer::ReportClientError(const TSSHClientInfo& info, const std::exception& error) {
    if (events_.client_error) events_.client_error(*this, info, error);
}

// ---- listener and handshakes ------------------------------------------------------

void TSSHServer::ListenLoop() {
    // Counts every socket handed to Accept in this activation, refused ones included, for
    // MaxAcceptedConnections.
    int accepted = 0;
    int backoff_ms = 0;
    while (!stop_) {
        Reap();
        // Waiting at most 200 ms bounds how long Deactivate waits for stop_ to be seen. Finished
        // threads are reaped on every pass.
        if (!WaitReadable(acceptor_->native_handle(), 200)) continue;
        asio::ip::tcp::socket socket(*io_);
        asio::error_code ec;
        acceptor_->accept(socket, ec);
        if (ec) {
            if (events_.error) events_.error(*this, asio::system_error(ec));
            const int err = ec.value();
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // The pending connection stays queued and the socket stays readable: without
                // a pause the loop would spin until descriptors come back.
                backoff_ms = std::clamp(backoff_ms * 2, limits::kSshAcceptBackoffMinMs, limits::kSshAcceptBackoffMaxMs);
                // Sleeps in 10 ms steps so stop_ cuts the pause short.
                for (int waited = 0; waited < backoff_ms && !stop_; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        backoff_ms = 0;
        ++accepted;
        Accept(std::move(socket));
        const int max_accepted = options_.MaxAcceptedConnections();
        // Reaching the cap ends the loop and closes the acceptor; sessions already running go on.
        if (max_accepted > 0 && accepted >= max_accepted) break;
    }
    asio::error_code ec;
    acceptor_->close(ec);
    listening_ = false;
}

// Counts handshakes in progress per source address; `force` ignores the limit. With a limit of 3
// and three handshakes running from one address, a fourth is refused unless forced.
bool TSSHServer::TakeSourceSlot(const std::string& source, bool force) {
    const int limit = options_.MaxStartupsPerSource();
    std::lock_guard lock(sources_mutex_);
    int& count = handshakes_by_source_[source];
    if (!force && limit > 0 && count >= limit) {
        if (count == 0) handshakes_by_source_.erase(source);
        return false;
    }
    ++count;
    return true;
}

// An entry is removed when it reaches zero, so the map holds only sources with running handshakes.
// An unknown source is ignored.
void TSSHServer::ReleaseSourceSlot(const std::string& source) {
    std::lock_guard lock(sources_mutex_);
    auto it = handshakes_by_source_.find(source);
    if (it != handshakes_by_source_.end() && --it->second <= 0) handshakes_by_source_.erase(it);
}

// Checks and counts under one lock, so two sessions racing for the last place cannot both get it.
// With MaxSessionsPerUser at 2, a third session for "Alice" or "alice" is refused.
bool TSSHServer::AdmitSession(const std::shared_ptr<OpenConnection>& connection, const TSSHClientInfo& info) {
    std::string user = info.User;  // names that differ only in case may be one account
    std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) { return std::tolower(c); });
    const int per_user = options_.MaxSessionsPerUser();
    const int per_address = options_.MaxSessionsPerAddress();
    std::lock_guard lock(sessions_mutex_);
    // A connection already admitted passes again without being counted twice.
    if (connection->admitted) return true;
    auto by_user = sessions_by_user_.find(user);
    auto by_source = sessions_by_source_.find(connection->source);
    // A limit of zero or less turns its own check off.
    if ((session_cap_ > 0 && sessions_ >= session_cap_) ||
        (per_user > 0 && by_user != sessions_by_user_.end() && by_user->second >= per_user) ||
        (per_address > 0 && by_source != sessions_by_source_.end() && by_source->second >= per_address))
        return false;
    ++sessions_;
    ++sessions_by_user_[user];
    ++sessions_by_source_[connection->source];
    connection->user_key = std::move(user);
    connection->admitted = true;
    return true;
}

void TSSHServer::ReleaseSession(OpenConnection& connection) {
    std::lock_guard lock(sessions_mutex_);
    // The exchange makes only the first caller decrement, so the disconnect handler and the
    // handshake's catch block may both call this.
    if (!connection.admitted.exchange(false)) return;
    --sessions_;
    auto drop = [](std::map<std::string, int>& m, const std::string& key) {
        auto it = m.find(key);
        if (it != m.end() && --it->second <= 0) m.erase(it);
    };
    drop(sessions_by_user_, connection.user_key);
    drop(sessions_by_source_, connection.source);
}

void TSSHServer::Accept(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    // Packets are written whole; waiting to coalesce them only adds round trips.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    int open_count = 0;
    {
        std::lock_guard lock(open_mutex_);
        // Closed connections still waiting for Reap are not counted.
        for (const auto& c : open_) open_count += c->closed ? 0 : 1;
    }
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    const asio::ip::tcp::endpoint local = socket.local_endpoint(ec);
    const std::string source = remote.address().to_string();
    const int max_startups = options_.MaxStartups();
    const int max_opened = options_.MaxOpenedConnections();
    // handshakes_ counts running handshake threads and is raised before each thread starts. A
    // connection is also refused when MaxOpenedConnections connections that are not closed already
    // exist.
    bool cancel = (max_startups > 0 && handshakes_ >= max_startups) || (max_opened > 0 && open_count >= max_opened);
    // SECURITY: one host cannot hold every handshake place with half-open connections.
    bool has_source_slot = !cancel && TakeSourceSlot(source, false);
    if (!cancel && !has_source_slot) cancel = true;
    // Without a BeforeClientConnect handler, a refused socket is closed at once and no transport
    // is made. With a handler, the handler sees every connection.
    if (cancel && !events_.before_connect) {
        socket.close(ec);
        return;
    }
    TSSHClientInfo info;
    info.TCPConnection = {source, remote.port(), local.address().to_string(), local.port()};
    // The client info starts with the server's full cipher and MAC sets for both directions.
    info.CiphersClient = info.CiphersServer = template_->Ciphers;
    info.HMACAlgorithms = template_->HMACs;
    auto connection = std::make_shared<OpenConnection>();
    connection->accepted = std::chrono::steady_clock::now();
    connection->source = source;
    // The socket moves into the transport; from here refuse() closes it through the transport.
    connection->transport = std::make_shared<TSsh2ServerConnection>(std::move(socket), *template_, info);
    {
        std::lock_guard lock(open_mutex_);
        open_.push_back(connection);
    }
    if (events_.before_connect) events_.before_connect(*this, remote, cancel);
    // A handler that lets a connection in overrides the per-source limit as well.
    if (!cancel && !has_source_slot) has_source_slot = TakeSourceSlot(source, true);
    // Undoes what Accept did: releases the source slot if held, closes the transport, and removes
    // the entry from open_ at once instead of leaving it for Reap.
    auto refuse = [&] {
        if (has_source_slot) ReleaseSourceSlot(source);
        connection->transport->Close();
        connection->closed = true;
        std::lock_guard lock(open_mutex_);
        open_.remove(connection);
    };
    if (cancel) return refuse();
    // Counted before the thread starts, so a burst cannot overshoot MaxStartups.
    ++handshakes_;
    auto thread = std::make_unique<ConnectionThread>();
    thread->connection = connection;
    ConnectionThread* raw = thread.get();
    // The lock is held until the thread has started, so on failure pop_back removes the entry just
    // pushed and not another one.
    std::lock_guard lock(threads_mutex_);
    threads_.push_back(std::move(thread));
    // The body holds a shared reference, which keeps the connection alive for the whole thread
    // even after Reap drops it from open_.
    std::function<void()> body = [this, connection, raw] { RunHandshake(connection, raw); };
    try {
        // thread_starter_, when set, creates the thread in place of std::thread.
        raw->thread = thread_starter_ ? thread_starter_(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error& e) {
        // Out of threads: this connection is refused, the server goes on serving.
        threads_.pop_back();
        --handshakes_;
        refuse();
        if (events_.error) events_.error(*this, e);
    }
}

// Each step blocks until it completes or throws, in protocol order: identification, first key
// exchange, service request, user authentication. StartReading then hands the session to the I/O
// threads.
void TSSHServer::RunHandshake(const std::shared_ptr<OpenConnection>& connection, ConnectionThread* thread) {
    TSsh2ServerConnection& tr = *connection->transport;
    try {
        // SECURITY: one deadline for the whole handshake, so a client trickling bytes within
        // each read's time-out still cannot hold a handshake place for long.
        tr.SetDeadline(connection->accepted + std::chrono::seconds(limits::kSshHandshakeDeadlineSeconds));
        tr.ExchangeIdentification();
        try {
            tr.FirstKeyExchange();
        } catch (const std::exception&) {
            // Any failure of the first key exchange is reported to the client error handler as an
            // authentication failure, without its detail.
            Fail(TEngineErrorCode::seAuthenticationFailed, msg::kAuthenticationFailed);
        }
        RunServiceRequest(tr);
        {
            // The connection is known to this handshake only; the template's hook is the
            // server's, so the admission is recorded for this connection through a copy.
            std::weak_ptr<OpenConnection> weak = connection;
            // The hook refuses a session during authentication when a cap is full. It holds a weak
            // reference because the transport, owned by the connection, stores it; a shared one
            // would keep the connection alive through its own transport.
            tr.SetSessionAdmission([this, weak](const TSSHClientInfo& info) {
                auto c = weak.lock();
                return c && AdmitSession(c, info);
            });
        }
        RunUserAuthentication(tr);

        std::weak_ptr<OpenConnection> weak = connection;
        tr.SetHandlers(
            [this, weak](const std::exception& e) {
                if (auto c = weak.lock()) ReportClientError(c->transport->Info(), e);
            },
            [this, weak] {
                // The disconnect path reports the close, removes the info, releases the session
                // counts and marks the connection closed so Reap frees it.
                auto c = weak.lock();
                if (!c) return;
                if (events_.after_disconnect) events_.after_disconnect(*this, c->transport->Info());
                {
                    std::lock_guard lock(infos_mutex_);
                    infos_.remove(c);
                }
                ReleaseSession(*c);
                c->closed = true;
            });
        // The service is set before the connection enters infos_ and before AfterClientConnect
        // fires.
        if (service_factory_) tr.SetService(service_factory_(*this, connection->transport, tr.Info()));
        connection->established = true;
        {
            std::lock_guard lock(infos_mutex_);
            infos_.push_back(connection);
        }
        if (events_.after_connect) events_.after_connect(*this, tr.Info());
        // From here the I/O threads read; this thread ends while the session goes on.
        tr.StartReading();
    } catch (const std::exception& e) {
        // Any failure before StartReading closes the transport, gives back the session counts if
        // admission happened, marks the connection closed and reports the error.
        tr.Close();
        ReleaseSession(*connection);
        connection->closed = true;
        ReportClientError(tr.Info(), e);
    }
    // Runs on both paths, so the per-source and global counts cover only handshakes in progress.
    // `finished` is set last, so Reap never joins before the counters are released.
    ReleaseSourceSlot(connection->source);
    --handshakes_;
    thread->finished = true;
}

void TSSHServer::Reap() {
    // While Deactivate runs, the lists belong to it and Reap leaves them alone.
    if (clearing_) return;
    std::list<std::unique_ptr<ConnectionThread>> done;
    {
        std::lock_guard lock(threads_mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock, so Accept is not held up. `finished` is the thread's last step, so
    // each join returns quickly.
    for (auto& t : done)
        if (t->thread.joinable()) t->thread.join();
    // Closed connections move here and are destroyed when this function returns.
    std::list<std::shared_ptr<OpenConnection>> closed;
    {
        std::lock_guard lock(open_mutex_);
        for (auto it = open_.begin(); it != open_.end();) {
            if ((*it)->closed) {
                closed.push_back(std::move(*it));
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Freed outside the lock: a connection's last reference may close its socket.
}

// ---- deactivation -------------------------------------------------------------------

void TSSHServer::Deactivate() {
    // No I/O context means the server was never activated or is already deactivated, so repeated
    // calls do nothing.
    if (!io_) return;
    stop_ = true;
    // The listener is joined first, so Accept cannot add threads or connections while they are
    // torn down.
    if (listener_.joinable()) listener_.join();
    clearing_ = true;
    std::list<std::unique_ptr<ConnectionThread>> threads;
    {
        std::lock_guard lock(threads_mutex_);
        for (auto& t : threads_)
            if (!t->finished) t->connection->transport->Close();
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t->thread.joinable()) t->thread.join();
    std::list<std::shared_ptr<OpenConnection>> open;
    {
        std::lock_guard lock(open_mutex_);
        open.swap(open_);
    }
    for (auto& c : open) {
        try {
            // A failure is reported to OnError, and the remaining connections still get closed.
            c->transport->CloseSession();
        } catch (const std::exception& e) {
            if (events_.error) events_.error(*this, e);
        }
    }
    // Each established session reports its close (AfterClientDisconnect) from the I/O side.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 seconds for disconnect handlers to empty infos_; whatever remains after that
    // is cleared below.
    while (ClientInfoCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Every socket goes before the I/O context it was made on.
    threads.clear();
    open.clear();
    {
        std::lock_guard lock(infos_mutex_);
        infos_.clear();
    }
    // The work guard is released and the context stopped, then the I/O threads are joined before
    // the acceptor and context are destroyed.
    work_.reset();
    io_->stop();
    for (auto& t : io_threads_) t.join();
    io_threads_.clear();
    acceptor_.reset();
    io_.reset();
    template_.reset();
    clearing_ = false;
    listening_ = false;
}

}  // namespace quay::ssh
