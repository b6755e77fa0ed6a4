// quayupdater end to end on Windows: stand-in servers under the target's name are waited
// for or ended through the process snapshot, the executable is replaced with MoveFileEx
// and restarted; a target the system keeps locked stays as it was.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/win32/win_text.h"
#include "tests/platform/temp_dir.h"
#include "updater/sha256.h"

namespace quay::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quay::testing::ScopedEnv;
using quay::testing::TempDir;

// Reads the whole file in binary mode, so CR LF line ends stay as written; a file that cannot be
// opened, such as a report not yet written, gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Text the programs wrote in text mode (CR LF line ends), with LF line ends.
std::string Lines(std::string text) {
    // Removing every CR turns "version 2\r\n" into "version 2\n", so expectations can be written
    // with plain LF.
    std::erase(text, '\r');
    return text;
}

// Hashes the exact bytes on disk; its hex result is the form passed to the updater as the expected
// digest.
std::string Sha256Of(const std::string& path) {
    const std::string data = ReadFile(path);
    Sha256 h;
    h.Update(data.data(), data.size());
    return h.HexFinal();
}

// The Windows form of a path the build wrote as a POSIX one (Wine's Z: drive).
std::string WindowsPath(const std::string& p) { return fs::absolute(fs::path(p)).make_preferred().string(); }

// exit_code stays -1 when WaitProcess returns no code within its timeout.
struct RunResult {
    int exit_code = -1;
    std::string out, err;
    std::chrono::milliseconds elapsed{};
};

// Collects what the child writes on one pipe, on a thread of its own.
class PipeReader {
public:
    // Both ends are made non-inheritable, so the child gets only the write end it is handed
    // through the spawn request, and no stray copy keeps the pipe open.
    PipeReader() {
        int fds[2];
        EXPECT_EQ(::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT), 0);
        read_ = fds[0];
        write_ = fds[1];
    }
    int WriteEnd() const { return write_; }
    // Must run after Spawn: closing the parent's copy of the write end lets the read loop see
    // end-of-file once the child's copy is closed.
    void Start() {
        ::_close(write_);
        thread_ = std::thread([this] {
            char buf[512];
            int n;
            while ((n = ::_read(read_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
            ::_close(read_);
        });
    }
    // Blocks until the reader thread has drained the pipe, which ends only when the child side is
    // closed.
    std::string Finish() {
        if (thread_.joinable()) thread_.join();
        return text_;
    }

private:
    int read_ = -1, write_ = -1;
    std::thread thread_;
    std::string text_;
};

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = WindowsPath(dir_.path());
        app_ = root_ + "app";
        download_ = root_ + "dl\\quayserver_new.exe";
        report_ = root_ + "restarted.txt";
        fs::create_directories(root_ + "dl");
        fs::create_directories(app_);
        static int counter = 0;
        target_ = app_ + "\\qs" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".exe";
        // The old build sits at the target and the new build is the download.
        fs::copy_file(WindowsPath(QUAY_DUMMY_V1), target_);
        fs::copy_file(WindowsPath(QUAY_DUMMY_V2), download_);
    }

    void TearDown() override {
        platform::KillProcesses(servers_);
        for (int pid : servers_) platform::WaitProcess(pid, 5000);
    }

    // Every pid started here is recorded so TearDown can end it even when an expectation fails.
    int StartServer(std::vector<std::string> args) {
        platform::SpawnRequest req;
        req.program = target_;
        req.args = std::move(args);
        auto r = platform::Spawn(req);
        EXPECT_GT(r.pid, 0) << r.message;
        servers_.push_back(r.pid);
        return r.pid;
    }

    RunResult RunUpdater(const std::vector<std::string>& args, int wait_ms) {
        ScopedEnv wait("QUAY_UPDATER_WAIT_MS", std::to_string(wait_ms));
        ScopedEnv report("QUAY_DUMMY_REPORT", report_);
        PipeReader out, err;
        platform::SpawnRequest req;
        req.program = WindowsPath(QUAY_UPDATER_PATH);
        req.args = args;
        req.stdout_fd = out.WriteEnd();
        req.stderr_fd = err.WriteEnd();
        const auto start = std::chrono::steady_clock::now();
        const auto spawned = platform::Spawn(req);
        out.Start();
        err.Start();
        EXPECT_GT(spawned.pid, 0) << spawned.message;
        RunResult result;
        // Both pipes are drained before waiting on the process, so a child blocked on a full pipe
        // cannot stall the wait; elapsed therefore covers spawn, output and exit.
        result.out = Lines(out.Finish());
        result.err = Lines(err.Finish());
        // If no code arrives within 60 s, exit_code keeps its -1.
        if (const auto code = platform::WaitProcess(spawned.pid, 60000)) result.exit_code = *code;
        result.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return result;
    }

    // The report a restarted stand-in writes, waited for up to `wait`.
    std::string Report(std::chrono::milliseconds wait) const {
        // Polls every 20 ms and accepts the report only once it ends in a newline, so a
        // half-written line is never returned; an empty string means nothing complete arrived in
        // time.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = ReadFile(report_);
            if (!text.empty() && text.back() == '\n') return Lines(text);
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }

    // Every file in the app folder other than the target, i.e. anything a replacement left behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app_))
            if (e.path() != fs::path(target_)) names.push_back(e.path().filename().string());
        return names;
    }

    TempDir dir_;
    std::string root_, app_, target_, download_, report_;
    std::vector<int> servers_;
};

TEST_F(Installer, FewerThanTwoArgumentsExit1Silently) {
    // Zero arguments and one argument must both exit 1 with no output.
    const std::vector<std::string> rows[] = {{}, {"C:\\only\\target.exe"}};
    for (const auto& args : rows) {
        const RunResult r = RunUpdater(args, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Installer, WaitsForTheServerThenReplacesAndRestartsIt) {
    const std::string new_build = ReadFile(download_);
    const int server = StartServer({"--run-ms", "1500"});
    // The third and fourth arguments ask for a restart of the target and give the expected digest
    // of the download.
    const RunResult r = RunUpdater({target_, download_, target_, Sha256Of(download_)}, 10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "quayupdater running\n");
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.elapsed, 1000ms);  // it waited for the server to end on its own
    // Exit code 0 shows the server ended on its own rather than by force.
    EXPECT_EQ(platform::WaitProcess(server, 5000), 0);
    EXPECT_EQ(ReadFile(target_), new_build);
    EXPECT_FALSE(fs::exists(download_));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Report(5000ms), "version 2 cwd " + app_ + " uid " + std::to_string(platform::CurrentUserId()) + "\n");
}

TEST_F(Installer, ServerThatWillNotEndIsEndedByForce) {
    const int server = StartServer({"--forever"});
    // Only two arguments are given, so no restart follows and no report is expected.
    const RunResult r = RunUpdater({target_, download_}, 1000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GE(r.elapsed, 2400ms);                       // 1000 ms of waiting, then the pause after the forced end
    EXPECT_EQ(platform::WaitProcess(server, 5000), 1);  // TerminateProcess's exit code
    EXPECT_EQ(Sha256Of(target_), Sha256Of(WindowsPath(QUAY_DUMMY_V2)));
    EXPECT_EQ(Report(500ms), "");
}

TEST_F(Installer, DigestMismatchLeavesEverythingAndRestartsTheOldServer) {
    // Sixty-four zeros can stand in for any digest the download does not have.
    const RunResult r = RunUpdater({target_, download_, target_, std::string(64, '0')}, 0);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Cannot replace " + target_ + " (sha256 mismatch)\n");
    EXPECT_EQ(Sha256Of(target_), Sha256Of(WindowsPath(QUAY_DUMMY_V1)));
    EXPECT_TRUE(fs::exists(download_));
    EXPECT_TRUE(Leftovers().empty());
    // rfind at position 0 checks only that the report begins with "version 1 ", i.e. the old build
    // was restarted.
    EXPECT_EQ(Report(5000ms).rfind("version 1 ", 0), 0u);
}

TEST_F(Installer, TargetTheSystemKeepsOpenExits2WithTheWindowsError) {
    // Open without delete sharing, as a running image is: the rename over it is refused.
    platform::win::Handle held(::CreateFileW(platform::win::Wide(target_).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The handle shares only reading, so a rename or replacement over the target is refused while
    // it is open.
    ASSERT_TRUE(held);
    const RunResult r = RunUpdater({target_, download_}, 0);
    EXPECT_EQ(r.exit_code, 2);
    const std::string prefix = "Cannot replace " + target_ + " (error ";
    ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // Cuts out the number between the prefix and the closing ")\n": from "... (error 32)\n" it
    // takes "32".
    const std::string code = r.err.substr(prefix.size(), r.err.size() - prefix.size() - 2);
    EXPECT_TRUE(code == std::to_string(ERROR_SHARING_VIOLATION) || code == std::to_string(ERROR_ACCESS_DENIED))
        << r.err;
    // Releases the handle so the target is no longer held open for the checks that follow.
    held.reset();
    EXPECT_EQ(Sha256Of(target_), Sha256Of(WindowsPath(QUAY_DUMMY_V1)));
    EXPECT_TRUE(fs::exists(download_));
    EXPECT_TRUE(Leftovers().empty());
}

TEST(ProcessScan, FindsByNameIgnoringAsciiCaseAndEnds) {
    platform::SpawnRequest req;
    req.program = WindowsPath(QUAY_DUMMY_V1);
    req.args = {"--forever"};
    const auto child = platform::Spawn(req);
    ASSERT_GT(child.pid, 0) << child.message;
    const std::string name = fs::path(req.program).filename().string();
    std::string upper = name;
    // Converting through unsigned char keeps toupper defined for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& n : {name, upper}) {
        const auto found = platform::FindProcessesByName(n, platform::CurrentUserId());
        EXPECT_NE(std::find(found.begin(), found.end(), child.pid), found.end()) << n;
    }
    // A name with an extra character must not match: the search compares whole names, not
    // prefixes.
    EXPECT_TRUE(platform::FindProcessesByName(name + "x").empty());
    platform::KillProcesses({child.pid});
    // 1 is the exit code KillProcesses leaves, as in the forced-end test.
    EXPECT_EQ(platform::WaitProcess(child.pid, 5000), 1);
}

}  // namespace
}  // namespace quay::updater
