// quayupdater end to end: stand-in servers under the target's name are waited for or
// ended, the executable is replaced and restarted, failures leave the target as it was.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "updater/sha256.h"

extern char** environ;

namespace quay::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr platform::UserId kNobody = 65534;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Sha256Of(const std::string& path) {
    std::string data = ReadFile(path);
    Sha256 h;
    h.Update(data.data(), data.size());
    return h.HexFinal();
}

struct RunResult {
    int exit_code = -1;
    std::string out, err;
    std::chrono::milliseconds elapsed{};
};

// Why `user` cannot run or reach everything in `paths` (every folder above each must let it
// through, each file must be readable and, for programs, executable), or "" when it can.
std::string UnreachableBy(platform::UserId user, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        fs::path walked;
        for (const fs::path& part : fs::path(path)) {
            walked /= part;
            struct stat st {};
            if (::stat(walked.c_str(), &st) != 0) return walked.string() + " does not exist";
            const bool folder = S_ISDIR(st.st_mode);
            const mode_t need = folder ? S_IXOTH : S_IROTH;
            const mode_t need_owner = folder ? S_IXUSR : S_IRUSR;
            if (st.st_uid == user ? (st.st_mode & need_owner) == 0 : (st.st_mode & need) == 0) {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
                return walked.string() + " is not reachable by user " + std::to_string(user) + " (mode " + mode + ")";
            }
        }
    }
    return {};
}

class Installer : public ::testing::Test {
protected:
    // Skips the test when `user` cannot reach the installer and the stand-in programs: a
    // checkout or a temporary folder private to this user (mode 0700) keeps it out.
    bool SkipUnlessReachableBy(platform::UserId user) {
        const std::string why = UnreachableBy(user, {QUAY_UPDATER_PATH, target_});
        if (why.empty()) return false;
        skip_reason_ = "runs a program as another user, who cannot reach it: " + why;
        return true;
    }
    std::string skip_reason_;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "quay-updater-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        app_ = root_ + "/app";
        download_ = root_ + "/dl/quayserver_new.exe";
        report_ = root_ + "/report/restarted.txt";
        fs::create_directories(root_ + "/dl");
        fs::create_directories(root_ + "/report");
        fs::create_directories(app_);
        // Readable by an unprivileged user for the runs that drop privileges.
        for (const auto& d : {root_, app_, root_ + "/dl"}) ::chmod(d.c_str(), 0755);
        ::chmod((root_ + "/report").c_str(), 0777);
        static int counter = 0;
        target_ = app_ + "/qs" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fs::copy_file(QUAY_DUMMY_V1, target_);
        ::chmod(target_.c_str(), 0755);
        fs::copy_file(QUAY_DUMMY_V2, download_);
        ::chmod(download_.c_str(), 0644);
    }

    void TearDown() override {
        for (int pid : servers_) {
            ::kill(pid, SIGKILL);
            platform::WaitProcess(pid, 5000);
        }
        std::error_code ec;
        fs::permissions(app_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    std::vector<std::string> Environment(int wait_ms) const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("QUAY_UPDATER_WAIT_MS=" + std::to_string(wait_ms));
        env.push_back("QUAY_DUMMY_REPORT=" + report_);
        return env;
    }

    // Starts a stand-in server from the target's path; ended in TearDown.
    int StartServer(std::vector<std::string> args, std::optional<platform::UserId> as = {}) {
        platform::SpawnRequest req;
        req.program = target_;
        req.args = std::move(args);
        req.run_as = as;
        auto r = platform::Spawn(req);
        // A failed start must not leave -1 behind: TearDown would signal every process.
        if (r.pid <= 0) {
            ADD_FAILURE() << "cannot start the stand-in server " << target_ << ": " << r.message;
            return -1;
        }
        servers_.push_back(r.pid);
        return r.pid;
    }

    RunResult RunUpdater(const std::vector<std::string>& args, int wait_ms, std::optional<platform::UserId> as = {},
                         const std::vector<std::string>& extra_env = {}) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        platform::SpawnRequest req;
        req.program = QUAY_UPDATER_PATH;
        req.args = args;
        req.environment = Environment(wait_ms);
        req.environment->insert(req.environment->end(), extra_env.begin(), extra_env.end());
        req.stdout_fd = out[1];
        req.stderr_fd = err[1];
        req.run_as = as;
        auto start = std::chrono::steady_clock::now();
        auto spawned = platform::Spawn(req);
        ::close(out[1]);
        ::close(err[1]);
        RunResult result;
        if (spawned.pid <= 0) {
            // No exit code to report: waiting for "any child" would reap another one's.
            ::close(out[0]);
            ::close(err[0]);
            ADD_FAILURE() << "cannot start " << QUAY_UPDATER_PATH << ": " << spawned.message;
            return result;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open_fds = 2;
        while (open_fds > 0 && ::poll(fds, 2, 60000) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !fds[i].revents) continue;
                char buf[512];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                } else {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0) ::close(f.fd);
        auto status = platform::WaitProcess(spawned.pid, 60000);
        result.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (status && WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
        return result;
    }

    // The report a restarted stand-in writes, waited for up to `wait`.
    std::string Report(std::chrono::milliseconds wait, const std::string& file = {}) const {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string text = ReadFile(file.empty() ? report_ : file);
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }

    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app_))
            if (e.path() != target_) names.push_back(e.path().filename());
        return names;
    }

    std::string root_, app_, target_, download_, report_;
    std::vector<int> servers_;
};

TEST_F(Installer, FewerThanTwoArgumentsExit1Silently) {
    const std::vector<std::string> rows[] = {{}, {"/only/target"}};
    for (const auto& args : rows) {
        RunResult r = RunUpdater(args, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Installer, WaitsForTheServerThenReplacesAndRestartsIt) {
    const std::string new_build = ReadFile(download_);
    int server = StartServer({"--run-ms", "1500"});
    RunResult r = RunUpdater({target_, download_, target_, Sha256Of(download_)}, 10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "quayupdater running\n");
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.elapsed, 1000ms);  // it waited for the server to end on its own
    auto status = platform::WaitProcess(server, 5000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(ReadFile(target_), new_build);
    EXPECT_FALSE(fs::exists(download_));
    EXPECT_TRUE(Leftovers().empty());
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(Report(5000ms), "version 2 cwd " + app_ + " uid " + std::to_string(::getuid()) + "\n");
}

TEST_F(Installer, ServerThatWillNotEndIsKilledAndTwoArgumentsRestartNothing) {
    int server = StartServer({"--forever"});
    RunResult r = RunUpdater({target_, download_}, 1000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 1000 ms of waiting, then the pause after the forced end.
    EXPECT_GE(r.elapsed, 2400ms);
    auto status = platform::WaitProcess(server, 5000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_EQ(Sha256Of(target_), Sha256Of(QUAY_DUMMY_V2));
    EXPECT_EQ(Report(500ms), "");
}

TEST_F(Installer, DigestMismatchLeavesEverythingAndRestartsTheOldServer) {
    RunResult r = RunUpdater({target_, download_, target_, std::string(64, '0')}, 0);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Cannot replace " + target_ + " (sha256 mismatch)\n");
    EXPECT_EQ(Sha256Of(target_), Sha256Of(QUAY_DUMMY_V1));
    EXPECT_TRUE(fs::exists(download_));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Report(5000ms).rfind("version 1 ", 0), 0u);
}

TEST_F(Installer, UpperCaseDigestIsAccepted) {
    std::string digest = Sha256Of(download_);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    RunResult r = RunUpdater({target_, download_, "", digest}, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Sha256Of(target_), Sha256Of(QUAY_DUMMY_V2));
}

TEST_F(Installer, ReadOnlyTargetExits2WithTheSystemError) {
    // Root writes anywhere, so the run drops to an unprivileged user instead.
    std::optional<platform::UserId> as;
    if (::geteuid() == 0) {
        if (SkipUnlessReachableBy(kNobody)) GTEST_SKIP() << skip_reason_;
        as = kNobody;
    } else {
        ::chmod(target_.c_str(), 0555);
        ::chmod(app_.c_str(), 0555);
    }
    RunResult r = RunUpdater({target_, download_, target_}, 0, as);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Cannot replace " + target_ + " (error 13)\n");
    EXPECT_EQ(Sha256Of(target_), Sha256Of(QUAY_DUMMY_V1));
    EXPECT_TRUE(fs::exists(download_));
    EXPECT_EQ(Report(5000ms).rfind("version 1 ", 0), 0u);  // the old server comes back
}

TEST_F(Installer, AnotherUsersProcessOfThatNameIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    if (SkipUnlessReachableBy(kNobody)) GTEST_SKIP() << skip_reason_;
    int foreign = StartServer({"--forever"}, kNobody);
    RunResult r = RunUpdater({target_, download_}, 10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(r.elapsed, 5000ms);                                 // not waited for
    EXPECT_FALSE(platform::WaitProcess(foreign, 0).has_value());  // not killed
    EXPECT_EQ(Sha256Of(target_), Sha256Of(QUAY_DUMMY_V2));
}

TEST_F(Installer, ElevatedRunRestartsTheServerAsTheAskingUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the elevated installer";
    if (SkipUnlessReachableBy(kNobody)) GTEST_SKIP() << skip_reason_;
    // As pkexec leaves it: root, with the asking user in PKEXEC_UID. That user's server
    // is waited for; root's process of the same name is not its business.
    ::chmod(app_.c_str(), 0777);
    int roots = StartServer({"--forever"});
    int users = StartServer({"--run-ms", "1000"}, kNobody);
    RunResult r =
        RunUpdater({target_, download_, target_}, 10000, std::nullopt, {"PKEXEC_UID=" + std::to_string(kNobody)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GE(r.elapsed, 500ms);
    EXPECT_LT(r.elapsed, 5000ms);
    EXPECT_FALSE(platform::WaitProcess(roots, 0).has_value());
    EXPECT_TRUE(platform::WaitProcess(users, 5000).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);  // the replaced program keeps its owner
    // The test runner is not the asking user's process, so the restart gets the
    // minimal environment: no report path, it writes into its working folder.
    EXPECT_EQ(Report(5000ms, app_ + "/restarted.txt"),
              "version 2 cwd " + app_ + " uid " + std::to_string(kNobody) + "\n");
}

TEST_F(Installer, AHelperWhoseStartFailedFailsLoudly) {
    // No account has this number: the start fails before anything runs.
    constexpr platform::UserId kNoSuchUser = 3999999;
    RunResult r;
    EXPECT_NONFATAL_FAILURE(r = RunUpdater({target_, download_}, 0, kNoSuchUser), "cannot start");
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_NONFATAL_FAILURE(StartServer({"--forever"}, kNoSuchUser), "cannot start the stand-in server");
    EXPECT_TRUE(servers_.empty());
}

TEST(OtherUser, AFolderPrivateToThisUserIsSeenAsUnreachable) {
    std::string tmpl = (fs::temp_directory_path() / "quay-private-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string program = tmpl + "/inner/program";
    fs::create_directories(tmpl + "/inner");
    std::ofstream(program) << "#!/bin/sh\n";
    ::chmod(program.c_str(), 0755);
    ::chmod((tmpl + "/inner").c_str(), 0755);
    ::chmod(tmpl.c_str(), 0700);
    // The private folder, or one above it when the temporary folder is private itself.
    const std::string why = UnreachableBy(kNobody, {program});
    const std::string cut = why.substr(0, why.find(" is not reachable by user 65534"));
    EXPECT_NE(cut, why) << why;
    EXPECT_EQ(tmpl.rfind(cut, 0), 0u) << why;
    ::chmod(tmpl.c_str(), 0755);
    // Reachable folders count only when every folder above them is: the temporary folder's
    // own may be private too.
    if (UnreachableBy(kNobody, {fs::temp_directory_path().string()}).empty()) {
        EXPECT_EQ(UnreachableBy(kNobody, {program}), "");
    }
    fs::remove_all(tmpl);
}

TEST(ProcessScan, FindsByNameIgnoringAsciiCaseAndKills) {
    platform::SpawnRequest req;
    req.program = QUAY_DUMMY_V1;
    req.args = {"--forever"};
    auto child = platform::Spawn(req);
    ASSERT_GT(child.pid, 0) << child.message;
    const std::string name = fs::path(QUAY_DUMMY_V1).filename();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& n : {name, upper}) {
        auto found = platform::FindProcessesByName(n, platform::CurrentUserId());
        EXPECT_NE(std::find(found.begin(), found.end(), child.pid), found.end()) << n;
    }
    EXPECT_TRUE(platform::FindProcessesByName(name + "x").empty());
    platform::KillProcesses({child.pid});
    auto status = platform::WaitProcess(child.pid, 5000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST(ProcessScan, EnvironmentOfAProcessOfTheUser) {
    platform::SpawnRequest req;
    req.program = QUAY_DUMMY_V1;
    req.args = {"--forever"};
    req.environment = {"A=1", "B=two words", "DISPLAY=:5"};
    auto child = platform::Spawn(req);
    ASSERT_GT(child.pid, 0) << child.message;
    const auto me = platform::CurrentUserId();
    std::optional<std::vector<std::string>> got;
    // The environment is readable once the program runs (after its exec).
    for (int i = 0; i < 100 && (!got || got->size() != 3); ++i) {
        got = platform::ProcessEnvironment(child.pid, me, 1024);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A=1", "B=two words", "DISPLAY=:5"}));
    // An entry cut by the size limit is left out, not passed on shortened.
    EXPECT_EQ(platform::ProcessEnvironment(child.pid, me, 8), (std::vector<std::string>{"A=1"}));
    EXPECT_FALSE(platform::ProcessEnvironment(child.pid, me + 1, 1024).has_value());
    platform::KillProcesses({child.pid});
    platform::WaitProcess(child.pid, 5000);
    EXPECT_FALSE(platform::ProcessEnvironment(child.pid, me, 1024).has_value());
}

}  // namespace
}  // namespace quay::updater
