// quay-test-sshd: the SSH server with the product's settings, for interop tests and
// benchmarks. It creates (or reuses) a storage folder protected by the master password,
// holding the RSA host key and one password account, and serves it until SIGTERM. With
// --ec-key ed25519 it also serves the Ed25519 host key the way the product keeps it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "crypto/pkey.h"
#include "platform/stop_request.h"
#include "ssh/connection_factory.h"
#include "ssh/host_key.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/file_storage.h"
#include "store/host_key_items.h"

namespace {

// Name under which the RSA host key is stored and looked up. A storage folder reused from an
// earlier run still holds the key, so the check at 688 finds it and no new key is generated.
constexpr const char* kHostKeyName = "QuaySSHServer_RSA";
// Used both to create or reuse the stored Ed25519 item (697) and to tell the server which key to
// offer (722), so the two must stay the same name.
constexpr const char* kEd25519KeyName = "QuaySSHServer_Ed25519";

// Threads of this process now, from /proc.
int ThreadCount() {
    // The count comes from the Linux status file of this process. Where it cannot be opened, the
    // result is 0, and the limit check at 739 then never refuses a thread.
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    int n = 0;
    // Lines are read until one parses as the "Threads:" line. If no line matches, n stays 0.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Threads: %d", &n) == 1) break;
    std::fclose(f);
    return n;
}

// Every malformed command line ends here with exit status 2.
int Usage() {
    std::cerr
        << "usage: quay-test-sshd --port P --storage DIR --root DIR --user U --password P [--vault MASTER]\n"
           "       [--rekey-limit N] [--alive-interval S] [--banner TEXT] [--auth password|publickey|all]\n"
           "       [--all-algorithms 1] [--modern 1] [--ec-key ecdsa256|ecdsa384|ecdsa521|ed25519] [--dsa-key 1]\n"
           "       [--timeout S] [--max-threads N] [--product-algorithms 1] [--listen ADDR|both]\n"
           "       [--extra-user NAME:PASSWORD] [--max-sessions N] [--max-sessions-per-user N]\n"
           "       [--max-sessions-per-address N]\n";
    return 2;
}

}  // namespace

// Arguments are read as key and value pairs; a trailing key with no value is ignored by the loop
// condition at 650.
int main(int argc, char** argv) {
    using namespace quay;
    std::string port, storage_dir, root, user, password, vault, rekey, banner, auth = "password", ec_key;
    std::string listen = "127.0.0.1", extra_user;
    // A value of -1 leaves the server's own session limit unchanged. Any value from 0 up is passed
    // on at 731 to 733.
    int max_sessions = -1, max_sessions_per_user = -1, max_sessions_per_address = -1;
    bool all_algorithms = false, dsa_key = false, modern = false, product_algorithms = false;
    // A timeout or max_threads of 0 means unset. The alive interval is always passed on (753),
    // even when it is 0.
    int alive = 0, timeout = 0, max_threads = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") port = v;
        else if (k == "--storage") storage_dir = v;
        else if (k == "--root") root = v;
        else if (k == "--user") user = v;
        else if (k == "--password") password = v;
        else if (k == "--vault") vault = v;
        else if (k == "--rekey-limit") rekey = v;
        else if (k == "--alive-interval") alive = std::stoi(v);
        else if (k == "--banner") banner = v;
        else if (k == "--auth") auth = v;
        else if (k == "--all-algorithms") all_algorithms = v == "1";
        else if (k == "--ec-key") ec_key = v;
        else if (k == "--modern") modern = v == "1";
        else if (k == "--dsa-key") dsa_key = v == "1";
        else if (k == "--timeout") timeout = std::stoi(v);
        else if (k == "--max-threads") max_threads = std::stoi(v);
        else if (k == "--product-algorithms") product_algorithms = v == "1";
        else if (k == "--listen") listen = v;
        else if (k == "--extra-user") extra_user = v;
        else if (k == "--max-sessions") max_sessions = std::stoi(v);
        else if (k == "--max-sessions-per-user") max_sessions_per_user = std::stoi(v);
        else if (k == "--max-sessions-per-address") max_sessions_per_address = std::stoi(v);
        else return Usage();
    }
    // The root and the password may be empty: an empty root serves "." (777).
    if (port.empty() || storage_dir.empty() || user.empty()) return Usage();

    // A stop request (SIGTERM, SIGINT; on Windows also the end of a piped input) is taken by
    // the main thread below.
    platform::PrepareStopRequest();

    // Any exception from storage, key generation, a numeric conversion or server start is printed
    // to standard error and gives exit status 1.
    try {
        store::TFileStorage storage;
        store::TSftpAccounts accounts;
        accounts.SetStorage(&storage);
        accounts.SetPath(storage_dir);
        accounts.ApplyVault(vault, vault);
        // The key is generated only when it is absent, so clients see the same host key across
        // runs over one storage folder.
        if (!storage.Keys()->FindKey(kHostKeyName)) {
            auto key = std::make_unique<store::TKey>();
            // The product makes 3072-bit keys; 2048 bits keep the other tests' start quick.
            key->Generate(store::aaRSA, product_algorithms ? 3072 : 2048);
            key->SetKeyName(kHostKeyName);
            storage.Keys()->Add(std::move(key));
        }
        // Extra host keys under the names the server looks up by default.
        if (ec_key == "ed25519") {
            store::EnsureEd25519KeyItem(storage, kEd25519KeyName);
        } else if (!ec_key.empty() && !storage.Keys()->FindKey("ecdsa")) {
            auto key = std::make_unique<store::TKey>();
            // A value such as "ecdsa384" loses its first five characters, so Generate gets 384. A
            // value with no number there makes std::stoi throw, and the catch at 786 reports it.
            key->Generate(store::aaEC, static_cast<unsigned>(std::stoi(ec_key.substr(5))));
            key->SetKeyName("ecdsa");
            storage.Keys()->Add(std::move(key));
        }
        // As with the EC key, the DSA key is generated once and then reused.
        if (dsa_key && !storage.Keys()->FindKey("ssh-dss")) {
            auto key = std::make_unique<store::TKey>();
            key->SetKey(ssh::GenerateDsaKey());
            key->SetKeyName("ssh-dss");
            storage.Keys()->Add(std::move(key));
        }
        auto ensure_account = [&](const std::string& name, const std::string& pw) {
            // An existing account gets the new password, so a rerun with another --password over
            // the same folder logs in with it.
            if (accounts.AccountExists(name)) accounts.SetPassword(name, pw);
            else accounts.AddAccount(name, pw);
        };
        ensure_account(user, password);
        // The split is at the first colon: "bob:pa:ss" gives the name bob and the password
        // "pa:ss". A value without a colon adds no account.
        if (const auto colon = extra_user.find(':'); colon != std::string::npos)
            ensure_account(extra_user.substr(0, colon), extra_user.substr(colon + 1));

        ssh::TSSHServer server;
        server.SetStorage(&storage);
        server.SetPort(std::stoi(port));
        server.SetKeyNameRSA(kHostKeyName);
        if (ec_key == "ed25519") server.SetKeyNameEC(kEd25519KeyName);
        server.Options().SetPreferModernAlgorithms(modern);
        // "all" enables password, public key and keyboard-interactive. "publickey" enables only
        // public key. Any other value falls back to password alone.
        server.SetAuthentications(auth == "all" ? ssh::SetOf(ssh::atPassword) | ssh::SetOf(ssh::atPublicKey) |
                                                      ssh::SetOf(ssh::atKeyboardInteractive)
                                  : auth == "publickey" ? ssh::SetOf(ssh::atPublicKey)
                                                        : ssh::SetOf(ssh::atPassword));
        // "both": every address of both families on one socket, as the product listens.
        if (listen == "both") server.Options().SetIPVersion(ssh::ivIPBoth);
        else server.Options().SetListenAddress(listen);
        if (max_sessions >= 0) server.Options().SetMaxSessions(max_sessions);
        if (max_sessions_per_user >= 0) server.Options().SetMaxSessionsPerUser(max_sessions_per_user);
        if (max_sessions_per_address >= 0) server.Options().SetMaxSessionsPerAddress(max_sessions_per_address);
        if (timeout > 0) server.SetTimeout(timeout);
        if (max_threads > 0) {
            // A task limit of the process, as a container or ulimit imposes: thread creation
            // fails like the system's once the process has this many threads.
            server.SetThreadStarter([max_threads](std::function<void()> body) {
                // All threads of the process are counted, not only the server's. At the limit the
                // same error code is thrown as when thread creation fails.
                if (ThreadCount() >= max_threads)
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                            "thread limit");
                return std::thread(std::move(body));
            });
        }
        if (all_algorithms) {
            // If a count is N, (1u << N) - 1 sets bits 0 to N-1, which enables every member. For
            // example, a count of 3 gives binary 111.
            server.SetKeyExchangeAlgorithms((1u << ssh::keCount) - 1);
            server.SetCiphers((1u << ssh::saCount) - 1);
            server.SetHMACs((1u << ssh::hmacCount) - 1);
        }
        // This runs after the masks at 745 to 748, so when both flags are given, the policy's
        // choice applies.
        if (product_algorithms) ssh::ApplyAlgorithmPolicy(server, false);
        // This comes after the policy so that DSA is added on top of whatever the policy left
        // enabled.
        if (dsa_key) server.SetHostKeyAlgorithms(server.HostKeyAlgorithms() | ssh::SetOf(ssh::aaDSA));
        server.Options().SetRekeyLimit(rekey);
        server.Options().SetClientAliveInterval(alive);
        server.Options().SetBanner(banner);
        server.OnError = [](ssh::TSSHServer&, const std::exception& e) {
            std::fprintf(stderr, "listener error: %s\n", e.what());
        };
        server.OnClientError = [](ssh::TSSHServer&, const ssh::TSSHClientInfo& info, const std::exception& e) {
            std::fprintf(stderr, "client error (%s): %s\n", info.User.c_str(), e.what());
        };
        server.AfterClientConnect = [](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
            auto mac = [](ssh::TSymmetricAlgorithm c, ssh::THMACAlgorithm m) {
                // An AEAD cipher provides its own integrity check, so the negotiated MAC is not in
                // use and "implicit" is printed instead.
                return ssh::CipherIsAead(c) ? "implicit" : ssh::MacName(m);
            };
            std::fprintf(stderr, "connected: %s kex=%s hostkey=%s cipher=%s/%s mac=%s/%s comp=%s/%s strict=%d\n",
                         info.User.c_str(), ssh::KexName(info.KeyExchangeAlgorithm), info.HostKeyAlgorithmName.c_str(),
                         ssh::CipherName(info.CipherClient), ssh::CipherName(info.CipherServer),
                         mac(info.CipherClient, info.HMACClient), mac(info.CipherServer, info.HMACServer),
                         ssh::CompressionName(info.CompressionClient), ssh::CompressionName(info.CompressionServer),
                         info.StrictKeyExchange ? 1 : 0);
        };
        server.AfterClientDisconnect = [](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
            std::fprintf(stderr, "disconnected: %s\n", info.User.c_str());
        };
        // The SFTP subsystem serves the root folder, with the product's file-transfer-only channels.
        ssh::TSFTPServer sftp;
        sftp.DefaultRootPath = root.empty() ? std::string(".") : root;
        ssh::SSHConnectionFactoryOptions service;
        service.SFTPServer = &sftp;
        server.SetConnectionServiceFactory(ssh::MakeConnectionServiceFactory(service));
        // The server is started only after every setting, callback and service factory is in
        // place.
        server.SetActive(true);
        // The port is flushed at once: a test that reads this line through a pipe would otherwise
        // wait on buffered output.
        std::printf("listening on %d\n", server.BoundPort());
        std::fflush(stdout);
        platform::WaitForStopRequest();
        // sftp is declared after server and is destroyed before it. Stopping the server here,
        // inside the try block, ends service while sftp, storage and accounts still exist.
        server.SetActive(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quay-test-sshd: %s\n", e.what());
        return 1;
    }
    return 0;
}
