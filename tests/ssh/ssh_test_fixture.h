// A TSSHServer on 127.0.0.1 over a temporary storage (RSA host key, a password user "alice",
// a public-key user "bob"), with its events recorded for the tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/pkey.h"
#include "ssh/host_key.h"
#include "ssh/ssh_server.h"
#include "ssh_test_client.h"
#include "store/accounts.h"
#include "store/file_storage.h"

namespace quay::ssh::test {

class SshServerTest : public ::testing::Test {
protected:
    static inline std::string folder_;
    static inline std::unique_ptr<store::TFileStorage> storage_;
    static inline std::shared_ptr<SshKey> bob_key_;

    static void SetUpTestSuite() {
        // mkdtemp replaces the XXXXXX in place through templ.data(), so templ holds the created
        // folder's path afterwards; ASSERT_NE in a void function returns early when creation
        // fails.
        std::string templ = (std::filesystem::temp_directory_path() / "quay-ssh-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        folder_ = templ;
        storage_ = std::make_unique<store::TFileStorage>();
        store::TSftpAccounts accounts;
        accounts.SetStorage(storage_.get());
        accounts.SetPath(folder_);
        accounts.ApplyVault("vault-pw", "vault-pw");
        auto host = std::make_unique<store::TKey>();
        // The key name must match the one SetKeyNameRSA gives the server in SetUp, or the server
        // has no RSA host key to use.
        host->Generate(store::aaRSA, 2048);
        host->SetKeyName("QuaySSHServer_RSA");
        storage_->Keys()->Add(std::move(host));
        accounts.AddAccount("alice", "secret-1");
        // Only the public half goes into storage; the full key stays in bob_key_ so tests can sign
        // a public-key login as bob.
        bob_key_ = std::make_shared<SshKey>(crypto::PKey::GenerateEd25519());
        auto user = std::make_unique<store::TUser>(storage_->Users());
        user->SetUserName("bob");
        user->SetAuthentications({store::uaPublicKey});
        store::TKey pub;
        pub.SetKey(bob_key_->Key().PublicOnly());
        user->SetKey(pub);
        storage_->Users()->Add(std::move(user));
    }

    static void TearDownTestSuite() {
        storage_.reset();
        std::error_code ec;
        // The error_code overload of remove_all reports a failed cleanup through ec instead of
        // throwing during suite teardown.
        std::filesystem::remove_all(folder_, ec);
    }

    void SetUp() override {
        server_ = std::make_unique<TSSHServer>();
        server_->SetStorage(storage_.get());
        // Port 0 lets the system choose a free port; Start reads the chosen one back through
        // BoundPort.
        server_->SetPort(0);
        server_->SetKeyNameRSA("QuaySSHServer_RSA");
        server_->Options().SetListenAddress("127.0.0.1");
        server_->OnClientError = [this](TSSHServer&, const TSSHClientInfo&, const std::exception& e) {
            Record(errors_, e.what());
        };
        server_->AfterClientConnect = [this](TSSHServer&, const TSSHClientInfo& info) { Record(connects_, info.User); };
        server_->AfterClientDisconnect = [this](TSSHServer&, const TSSHClientInfo& info) {
            Record(disconnects_, info.User);
        };
    }

    void TearDown() override { server_.reset(); }

    void Start() {
        server_->SetActive(true);
        port_ = static_cast<std::uint16_t>(server_->BoundPort());
    }

    void Record(std::vector<std::string>& list, const std::string& s) {
        std::lock_guard lock(mutex_);
        list.push_back(s);
        cv_.notify_all();
    }

    // Waits until `list` holds at least n entries; returns a copy.
    std::vector<std::string> WaitFor(const std::vector<std::string>& list, std::size_t n,
                                     std::chrono::milliseconds within = std::chrono::milliseconds(5000)) {
        std::unique_lock lock(mutex_);
        // wait_for gives up after `within` even when fewer than n entries arrived, and the copy is
        // returned either way, so callers must check its size themselves.
        cv_.wait_for(lock, within, [&] { return list.size() >= n; });
        return list;
    }

    std::vector<std::string> Snapshot(const std::vector<std::string>& list) {
        std::lock_guard lock(mutex_);
        return list;
    }

    // A client that has finished key exchange and the service request.
    std::unique_ptr<TestClient> Ready(const ClientOffer& offer = {}) {
        auto c = std::make_unique<TestClient>(port_);
        c->Connect(offer);
        c->RequestUserAuthService();
        return c;
    }

    std::unique_ptr<TSSHServer> server_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> errors_, connects_, disconnects_;
};

}  // namespace quay::ssh::test
