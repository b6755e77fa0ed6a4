// Login checks on several threads while accounts are added, re-passworded and deleted and
// the storage password changes: no deadlock, no wrong answer for untouched accounts, and
// every file readable at the end. Meant to run under ThreadSanitizer too.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "store/accounts.h"
#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using testing::FolderFiles;
using testing::StorageFixture;

struct Stress : StorageFixture {};

TEST_F(Stress, LoginChecksDuringAccountChangesAndPasswordChanges) {
    TFileStorage fs;
    TSftpAccounts accounts;
    accounts.SetStorage(&fs);
    accounts.SetPath(folder);
    accounts.ApplyVault("p0", "p0");
    for (int i = 0; i < 3; ++i) accounts.AddAccount("fixed" + std::to_string(i), "pw" + std::to_string(i));
    auto key = std::make_unique<TKey>(fs.Keys());
    key->SetKeyName("host");
    key->Generate(aaEC, 256);
    fs.Keys()->Add(std::move(key));

    std::atomic<bool> stop{false};
    std::atomic<long> checks{0};
    std::atomic<long> wrong_answers{0};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 4; ++t) {
        checkers.emplace_back([&, t] {
            for (long n = 0; !stop.load(); ++n) {
                const int i = static_cast<int>((n + t) % 3);
                const std::string user = "fixed" + std::to_string(i);
                if (t % 2 == 0) {
                    // The SSH server's path: the storage's own check.
                    StorageClientInfo info;
                    info.User = user;
                    bool accept = true;
                    TStorageUtils::CheckUserPass(&fs, info, "pw" + std::to_string(i), accept);
                    if (!accept) ++wrong_answers;
                    info.User = "churn" + std::to_string(n % 5);
                    accept = true;
                    TStorageUtils::CheckUserPass(&fs, info, "x", accept);
                    auto lock = fs.Lock();
                    if (TKey* k = fs.Keys()->FindKey("host"); k == nullptr || k->KeyCopy().Empty()) ++wrong_answers;
                } else {
                    // The FTP path: the account store.
                    if (!accounts.Authenticate(user, "pw" + std::to_string(i))) ++wrong_answers;
                    if (accounts.Authenticate(user, "nope")) ++wrong_answers;
                    accounts.Authenticate("churn" + std::to_string(n % 5), "c");
                }
                ++checks;
            }
        });
    }

    auto changes = std::async(std::launch::async, [&] {
        std::string password = "p0";
        for (int round = 0; round < 30; ++round) {
            const std::string name = "churn" + std::to_string(round % 5);
            if (!accounts.AccountExists(name)) accounts.AddAccount(name, "c");
            accounts.SetPassword(name, "c" + std::to_string(round));
            if (round % 3 == 0) accounts.DeleteAccount(name);
            if (round % 4 == 0) accounts.Reload();
            if (round % 5 == 0) {
                const std::string next = "p" + std::to_string(round + 1);
                accounts.ApplyVault(password, next);
                password = next;
            }
        }
        return password;
    });
    const bool finished = changes.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
    stop = true;
    if (!finished) {
        // A deadlock: the threads cannot be joined, so end the process with the verdict.
        ADD_FAILURE() << "account changes did not finish: deadlock";
        std::_Exit(1);
    }
    for (auto& t : checkers) t.join();
    const std::string final_password = changes.get();

    EXPECT_EQ(wrong_answers.load(), 0);
    EXPECT_GT(checks.load(), 100);
    for (const auto& f : FolderFiles(folder)) EXPECT_EQ(f.find("_tmp"), std::string::npos) << f;
    auto fresh = MakeStorage(final_password);
    std::vector<std::string> names;
    fresh->Users()->GetUserNames(names);
    for (const auto& n : names) EXPECT_NE(fresh->Users()->FindUser(n), nullptr) << n;
    EXPECT_NE(fresh->Keys()->FindKey("host"), nullptr);
}

}  // namespace
}  // namespace quay::store
