// Handshake time (TCP connect, curve25519-sha256 key exchange with an rsa-sha2-256 host key,
// user authentication) of TSSHServer against OpenSSH's sshd on loopback, in one run, with
// the same client. sshd runs from a temporary folder with its own config and host key;
// it authenticates by public key (a password login would need a system account), the
// server by password as the product does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "crypto/base64.h"
#include "crypto/pkey.h"
#include "ssh/host_key.h"
#include "ssh/ssh_messages.h"
#include "ssh/ssh_server.h"
#include "ssh_test_client.h"
#include "store/accounts.h"
#include "store/file_storage.h"

using namespace quay;
using namespace std::chrono;

namespace {

// Each side gets 40 timed handshakes plus one untimed warm-up.
constexpr int kRuns = 40;

struct Stats {
    double median_ms, mean_ms;
};

template <typename F>
Stats Measure(F&& one) {
    std::vector<double> t;
    // The first call is left out of the timings, so setup costs on either side do not enter them.
    // An exception thrown by `one` leaves Measure without a result.
    one();  // warm-up
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = steady_clock::now();
        one();
        t.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    // With 40 sorted samples, t[20] is the 21st smallest, the upper of the two middle values. The
    // mean divides the sum by 40.
    return {t[t.size() / 2], std::accumulate(t.begin(), t.end(), 0.0) / t.size()};
}

ssh::test::ClientOffer Offer() {
    ssh::test::ClientOffer o;
    o.kex = "curve25519-sha256";
    o.host_key = "rsa-sha2-256";
    o.cipher = "aes128-ctr";
    o.mac = "hmac-sha2-256-etm@openssh.com";
    return o;
}

// Binding port 0 lets the system pick a free port. The acceptor closes when the function returns,
// which leaves that port for sshd to bind.
int FreePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

}  // namespace

int main() {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("quay-ssh-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);

    // Our server, configured as the product configures it.
    store::TFileStorage storage;
    store::TSftpAccounts accounts;
    accounts.SetStorage(&storage);
    accounts.SetPath(dir + "/storage");
    accounts.ApplyVault("bench-vault", "bench-vault");
    auto host = std::make_unique<store::TKey>();
    host->Generate(store::aaRSA, 2048);
    host->SetKeyName("QuaySSHServer_RSA");
    storage.Keys()->Add(std::move(host));
    accounts.AddAccount("alice", "bench-password");
    ssh::TSSHServer server;
    server.SetStorage(&storage);
    // Port 0 lets the server take any free port. The real port is read back only after
    // SetActive(true) has bound it.
    server.SetPort(0);
    server.SetKeyNameRSA("QuaySSHServer_RSA");
    server.SetAuthentications(ssh::SetOf(ssh::atPassword));
    server.Options().SetListenAddress("127.0.0.1");
    server.SetActive(true);
    const auto quay_port = static_cast<std::uint16_t>(server.BoundPort());

    // sshd with its own host key, config and authorized key for the running user.
    const auto user_key = std::make_shared<ssh::SshKey>(crypto::PKey::GenerateEd25519());
    {
        // The temporary stream is flushed and closed at the end of this statement, before sshd is
        // started and reads the file.
        std::ofstream(dir + "/authorized_keys")
            << "ssh-ed25519 " << crypto::Base64Encode(user_key->PublicBlob()) << "\n";
    }
    // The host key is written with an empty passphrase (-N ''), so sshd can load it without a
    // prompt. If ssh-keygen fails, the bench ends with code 1.
    if (std::system(("ssh-keygen -q -t rsa -b 2048 -N '' -f " + dir + "/host_rsa").c_str()) != 0) return 1;
    std::filesystem::create_directories("/run/sshd");
    const int sshd_port = FreePort();
    {
        std::ofstream cfg(dir + "/sshd_config");
        // The config limits sshd to the same key exchange and host key algorithm that Offer
        // requests, turns off password logins and reads keys only from the temporary
        // authorized_keys file.
        cfg << "ListenAddress 127.0.0.1\nPort " << sshd_port << "\nHostKey " << dir << "/host_rsa\n"
            << "PidFile none\nUsePAM no\nStrictModes no\nPermitRootLogin yes\nUseDNS no\n"
            << "AuthorizedKeysFile " << dir << "/authorized_keys\nPasswordAuthentication no\n"
            << "KexAlgorithms curve25519-sha256\nHostKeyAlgorithms rsa-sha2-256\nMaxStartups 100\n";
    }
    const pid_t sshd = fork();
    if (sshd == 0) {
        // With -D, sshd stays in the foreground, so the child's pid is the daemon itself, and the
        // kill and waitpid at the end reach it. With -E, it logs to a file in the temporary
        // folder.
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", (dir + "/sshd_config").c_str(), "-E",
              (dir + "/sshd.log").c_str(), nullptr);
        // _exit, unlike exit, leaves the parent's copied streams and atexit handlers alone when
        // exec fails.
        _exit(127);
    }
    // Public-key login needs the running user's name. Without USER, "root" is tried.
    const std::string user = getenv("USER") ? getenv("USER") : "root";
    bool sshd_up = false;
    // sshd gets up to 100 probes 50 ms apart, about 5 s. A probe counts as success once its
    // TestClient constructor returns. If sshd never comes up, its measurement below throws and the
    // bench reports failure.
    for (int i = 0; i < 100 && !sshd_up; ++i) {
        try {
            ssh::test::TestClient probe(static_cast<std::uint16_t>(sshd_port));
            sshd_up = true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

    int rc = 0;
    try {
        const Stats quay = Measure([&] {
            // Every run opens a new connection, and the client is destroyed at the end of the
            // lambda, so each sample covers a full connect, key exchange and login.
            ssh::test::TestClient c(quay_port);
            c.Connect(Offer());
            c.RequestUserAuthService();
            if (c.LoginPassword("alice", "bench-password") != ssh::SSH_MSG_USERAUTH_SUCCESS)
                throw std::runtime_error("quay login failed");
        });
        const Stats openssh = Measure([&] {
            ssh::test::TestClient c(static_cast<std::uint16_t>(sshd_port));
            c.Connect(Offer());
            c.RequestUserAuthService();
            if (c.LoginPublicKey(user, *user_key) != ssh::SSH_MSG_USERAUTH_SUCCESS)
                throw std::runtime_error("sshd login failed");
        });
        std::printf("SSH handshake (connect + curve25519-sha256/rsa-sha2-256 + auth), %d runs each\n", kRuns);
        std::printf("  quay   : median %7.2f ms  mean %7.2f ms  (password)\n", quay.median_ms, quay.mean_ms);
        std::printf("  sshd   : median %7.2f ms  mean %7.2f ms  (public key)\n", openssh.median_ms, openssh.mean_ms);
        // A value above 1 means the quay server's median handshake took longer than sshd's.
        std::printf("  ratio quay/sshd (median): %.2f\n", quay.median_ms / openssh.median_ms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        rc = 1;
    }
    // The child is killed and reaped before the folder is removed, so sshd no longer writes its
    // log there.
    kill(sshd, SIGTERM);
    waitpid(sshd, nullptr, 0);
    server.SetActive(false);
    std::filesystem::remove_all(dir);
    return rc;
}
