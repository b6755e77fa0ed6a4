// A process killed in the middle of an item write or of ChangePassword leaves every item
// readable with the old or the new password. The child kills itself with SIGKILL at each
// write step in turn, and is also killed from outside at random moments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "store/item_file.h"
#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using testing::StorageFixture;

int g_kill_at = -1;
int g_steps = 0;
void KillAtStep(const char*) {
    if (g_steps++ == g_kill_at) ::kill(::getpid(), SIGKILL);
}

struct Crash : StorageFixture {
    const std::vector<std::string> users{"u1", "u2", "u3"};
    void SetUp() override {
        auto s = MakeStorage("old");
        auto key = std::make_unique<TKey>(s->Keys());
        key->SetKeyName("host");
        key->Generate(aaEC, 256);
        s->Keys()->Add(std::move(key));
        for (const auto& u : users) AddUser(*s, u, "pw-" + u);
        std::filesystem::copy(folder, pristine);
    }
    // Puts the folder back as SetUp made it, everything on the old password.
    void Restore() {
        std::filesystem::remove_all(folder);
        std::filesystem::copy(pristine, folder);
    }
    std::string pristine = tmp.Path("pristine");
    // Runs work in a child process; true when the child was killed, false when it ended.
    template <class Work>
    bool InChild(int kill_at, Work work) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            g_kill_at = kill_at;
            g_steps = 0;
            files::SetFaultHook(&KillAtStep);
            try {
                work();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "child failed, status " << status;
        return WIFSIGNALED(status);
    }
    // Every item loads with one of the two passwords; gives how many needed the new one.
    int ExpectAllReadable(const std::string& old_pw, const std::string& new_pw) {
        int on_new = 0;
        auto loads = [&](const std::string& pw, bool key, const std::string& name) {
            try {
                auto s = MakeStorage(pw);
                if (key) return s->Keys()->FindKey(name) != nullptr;
                TUser* u = s->Users()->FindUser(name);
                return u != nullptr && u->HashPassword().size() == 40;
            } catch (const EEngineError&) {
                return false;
            }
        };
        std::vector<std::pair<bool, std::string>> items{{true, "host"}};
        for (const auto& u : users) items.emplace_back(false, u);
        for (const auto& [key, name] : items) {
            const bool old_ok = loads(old_pw, key, name);
            const bool new_ok = loads(new_pw, key, name);
            EXPECT_TRUE(old_ok || new_ok) << name << " is lost";
            on_new += new_ok ? 1 : 0;
        }
        EXPECT_EQ(MakeStorage(old_pw)->Users()->Count(), static_cast<int>(users.size()));
        return on_new;
    }
};

TEST_F(Crash, KilledAtEveryStepOfChangePassword) {
    int step = 0;
    int last_on_new = 0;
    while (InChild(step, [&] { MakeStorage("old")->ChangePassword("new"); })) {
        const int on_new = ExpectAllReadable("old", "new");
        EXPECT_GE(on_new, last_on_new) << "items go over one at a time, in order";
        last_on_new = on_new;
        ++step;
        if (HasFailure()) break;
        Restore();
    }
    EXPECT_GE(step, 4 * 4) << "four items, each with its write steps, were all visited";
    EXPECT_EQ(ExpectAllReadable("old", "new"), 4) << "the uninterrupted run moved everything";
}

TEST_F(Crash, KilledAtEveryStepOfOneSave) {
    for (int step = 0; step < 3; ++step) {
        EXPECT_TRUE(InChild(step, [&] { MakeStorage("old")->Users()->FindUser("u2")->SetPassword("changed"); }));
        auto s = MakeStorage("old");
        const std::string hash = s->Users()->FindUser("u2")->HashPassword();
        EXPECT_TRUE(hash == PasswordHash("pw-u2") || hash == PasswordHash("changed")) << "step " << step;
        EXPECT_EQ(hash == PasswordHash("changed"), step == 2) << "the rename is the moment of change";
        Restore();
    }
}

TEST_F(Crash, KilledFromOutsideAtRandomMoments) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                auto s = MakeStorage("old");
                for (int i = 0;; ++i) s->ChangePassword(i % 2 == 0 ? "new" : "old");
            } catch (...) {
                ::_exit(3);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own, status " << status;
        ExpectAllReadable("old", "new");
        Restore();
    }
}

}  // namespace
}  // namespace quay::store
