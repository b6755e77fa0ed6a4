// Starting the installer: confirmation on a pipe, refused or failed elevation, argument
// vectors kept intact through the elevation helper, and the real installer end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "https_test_server.h"
#include "platform/process.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Writes a /bin/sh script with the given body, makes it executable with 0755 and returns its path.
std::string WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs UpdateLaunchProgramAsync with a dispatcher that runs each task at once on the calling
// thread, then waits up to 60 s for the callback's ok flag and error.
std::pair<bool, std::string> Launch(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& dir) {
    std::promise<std::pair<bool, std::string>> done;
    // The promise is the receiving side here, so the result may run where it arrives.
    const UpdateDispatcher inline_dispatch = [](std::function<void()> task) { task(); };
    UpdateLaunchProgramAsync(program, args, dir, inline_dispatch, [&](bool ok, std::string error) {
        done.set_value({ok, error});
    });
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
}

TEST(Launch, InstallerConfirmsAndReplaces) {
    TempDir tmp;
    // The process id in the target name keeps concurrent test runs apart.
    const std::string target = tmp.path() + "/qs-launch-" + std::to_string(::getpid());
    const std::string download = tmp.path() + "/quayserver_new.exe";
    std::ofstream(target) << "old";
    std::ofstream(download) << "new";
    auto [ok, error] = Launch(QUAY_UPDATER_PATH, {target, download}, tmp.path());
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, "");
    // The file is replaced only after the launch is confirmed, so this polls up to 250 times 20
    // ms, 5 s in all, for the new content.
    for (int i = 0; i < 250 && ReadFile(target) != "new"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReadFile(target), "new");
}

TEST(Launch, InstallerThatEndsFirstIsAFailedLaunch) {
    TempDir tmp;
    // With a single argument the installer exits with status 1 before confirming, which must be
    // reported as a failed launch.
    auto [ok, error] = Launch(QUAY_UPDATER_PATH, {"/only/one"}, tmp.path());
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "the installer ended without confirming its start (exit 1)");
    // A spawn failure reports the path together with the system's error text.
    auto [ok2, error2] = Launch("/nonexistent/quayupdater", {"a", "b"}, tmp.path());
    EXPECT_FALSE(ok2);
    EXPECT_EQ(error2, "cannot start /nonexistent/quayupdater: No such file or directory");
}

// A script named pkexec is passed as the elevation helper; each row sets how it exits and which
// outcome and error LaunchConfirmed must report.
TEST(Launch, ElevationHelperOutcomes) {
    TempDir tmp;
    const std::string record = tmp.path() + "/args";
    // The installer script records each argument in brackets, then prints a line, unlike the
    // silent sleep in the timeout test.
    const std::string program = WriteScript(
        tmp.path() + "/installer", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " + record + "\necho running\n");
    struct Row {
        const char* name;
        const char* helper_body;
        bool started;
        const char* error;
    };
    const Row rows[] = {
        {"prompt dismissed", "exit 126\n", false, "elevation refused (pkexec exit 126)"},
        {"not authorised", "exit 127\n", false, "elevation failed (pkexec exit 127)"},
        {"authorised", "[ \"$1\" = --disable-internal-agent ] || exit 99\nshift\nexec \"$@\"\n", true, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::remove(record);
        const std::string helper = WriteScript(tmp.path() + "/pkexec", r.helper_body);
        platform::SpawnRequest req;
        req.program = program;
        // Spaces, quotes, a semicolon and $() must reach the installer byte for byte, showing that
        // no shell re-reads the vector on its way through the helper.
        req.args = {"/opt/q/quayserver", "a b", "\"quoted\"; rm -rf /", "$(id)"};
        req.working_dir = tmp.path();
        // true asks for elevation through the given helper, with a 10000 ms confirmation limit.
        auto out = platform::LaunchConfirmed(req, true, 10000, helper);
        EXPECT_EQ(out.started, r.started);
        EXPECT_EQ(out.error, r.error);
        if (r.started) {
            EXPECT_EQ(ReadFile(record), "[/opt/q/quayserver][a b][\"quoted\"; rm -rf /][$(id)]");
        }
    }
}

TEST(Launch, SilentProgramTimesOut) {
    platform::SpawnRequest req;
    req.program = "/bin/sleep";
    req.args = {"30"};
    auto start = std::chrono::steady_clock::now();
    // No elevation and a 300 ms limit; the elapsed-time check shows the call returns long before
    // sleep's 30 s would run out.
    auto out = platform::LaunchConfirmed(req, false, 300);
    EXPECT_FALSE(out.started);
    EXPECT_EQ(out.error, "the installer did not confirm its start within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Launch, ElevationOnlyForFoldersTheUserCannotWrite) {
    TempDir tmp;
    // A writable temporary folder needs no elevation, while a missing folder is treated as one
    // that does.
    EXPECT_FALSE(platform::NeedsElevation(tmp.path()));
    EXPECT_TRUE(platform::NeedsElevation(tmp.path() + "/missing"));
}

TEST(Launch, InstallerArgumentsCarryTheDigest) {
    // The expected vector is the target, the download, the target again and then the digest.
    EXPECT_EQ(InstallerArguments("/opt/quay/quayserver", "/c/QuayFTPUpdate/quayserver_new.exe", "ab"),
              (std::vector<std::string>{"/opt/quay/quayserver", "/c/QuayFTPUpdate/quayserver_new.exe",
                                        "/opt/quay/quayserver", "ab"}));
}

}  // namespace
}  // namespace quay::update
