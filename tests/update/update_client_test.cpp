// The manifest check and the download against a loopback HTTPS server with a test CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "https_test_server.h"
#include "platform/limits.h"
#include "update/http_post.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

using testing::HttpsTestServer;
using testing::PrivateToOwner;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// Upper-cases ASCII letters; the cast to unsigned char keeps bytes above 127 valid input for
// std::toupper. Used to show that a digest in capitals is accepted.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One HTTPS test server is shared by every test in the suite: it is created in SetUpTestSuite and
// destroyed in TearDownTestSuite. Each test therefore Puts the files it reads before fetching
// them.
class UpdateClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<HttpsTestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<HttpsTestServer> server_;
};
// The static member needs this definition outside the class.
std::unique_ptr<HttpsTestServer> UpdateClient::server_;

// The local release is 3, so 57, taken from the last part of the version, is newer, and there is
// an exe_url, so HasUpdate is set.
TEST_F(UpdateClient, CheckReadsTheServedManifest) {
    server_->Put("version.json", R"({"version":"1.0.0.57","exe_url":"https://h/x","exe_sha256":"ab"})");
    TUpdateInfo info = CheckManifest(server_->Url("/version.json"), 3);
    EXPECT_EQ(info.Error, "");
    EXPECT_TRUE(info.HasUpdate);
    EXPECT_EQ(info.Release, 57);
    EXPECT_EQ(info.ExeSHA, "ab");
}

// With local release 0: status codes come back as "HTTP n", a cut-off body as "json empty", an
// array as the type error, and an http URL is refused by its scheme with its own message.
TEST_F(UpdateClient, CheckFailures) {
    server_->Put("array.json", "[1,2,3]");
    server_->Put("broken.json", "{\"version\":");
    const std::pair<std::string, std::string> rows[] = {
        {server_->Url("/status/404"), "HTTP 404"},
        {server_->Url("/status/500"), "HTTP 500"},
        {server_->Url("/missing.json"), "HTTP 404"},
        {server_->Url("/array.json"), "json parse: [json.exception.type_error.302] type must be object, but is array"},
        {server_->Url("/broken.json"), "json empty"},
        {"http://127.0.0.1:1/version.json", "only https URLs are followed"},
    };
    for (const auto& [url, error] : rows) {
        SCOPED_TRACE(url);
        TUpdateInfo info = CheckManifest(url, 0);
        EXPECT_EQ(info.Error, error);
        EXPECT_FALSE(info.HasUpdate);
    }
}

// The test server's /redirect/<url> sends the client on to <url>. An https target is followed and
// yields Release 5; a plain http target must end in an error with Release still -1.
TEST_F(UpdateClient, RedirectToPlainHttpIsNotFollowed) {
    server_->Put("ok.json", R"({"release":5,"url":"https://h/u"})");
    EXPECT_EQ(CheckManifest(server_->Url("/redirect/" + server_->Url("/ok.json")), 0).Release, 5);
    TUpdateInfo info = CheckManifest(server_->Url("/redirect/http://127.0.0.1:1/ok.json"), 0);
    EXPECT_NE(info.Error, "");
    EXPECT_EQ(info.Release, -1);
}

// Each row must fail: with the variable unset only the system's store is trusted, and it does not
// know the test CA; a different CA; or a host name the certificate lacks. The last check shows the
// same server passing, so the failures come from the certificate checks.
TEST_F(UpdateClient, CertificatesTheTestCaDidNotIssueOrForAnotherNameAreRefused) {
    server_->Put("ok.json", R"({"release":5})");
    // The value is copied into a std::string because ScopedEnv changes the variable in the loop,
    // and a pointer returned by getenv can be invalidated when the environment changes.
    const std::string test_ca = std::getenv(kTestCaVariable);
    struct Row {
        const char* name;
        const char* ca;  // the test CA variable; nullptr: unset, the system's store only
        std::string url;
    };
    const Row rows[] = {
        {"the system's store alone", nullptr, server_->Url("/ok.json")},
        {"another CA", server_->OtherCa().c_str(), server_->Url("/ok.json")},
        {"a name the certificate does not carry", test_ca.c_str(), server_->UrlByWrongName("/ok.json")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedEnv ca(kTestCaVariable, r.ca);
        TUpdateInfo info = CheckManifest(r.url, 0);
        EXPECT_NE(info.Error, "");
        EXPECT_EQ(info.Release, -1);
    }
    // The same server passes with its own CA and name.
    EXPECT_EQ(CheckManifest(server_->Url("/ok.json"), 0).Release, 5);
}

// The test server saves the POST body and content type into files under its root, so the test can
// check that the percent-encoded body arrives byte for byte.
TEST_F(UpdateClient, PostSendsTheFormAndHonoursDeadlineAndCancel) {
    HttpPostRequest request;
    request.url = server_->Url("/status/200");
    request.content_type = "application/x-www-form-urlencoded";
    request.body = "a=1&b=%C3%BC";
    request.connect_timeout_ms = limits::kUpdateConnectTimeoutMs;
    request.total_timeout_ms = 20000;
    HttpPostResult sent = HttpPost(request);
    EXPECT_EQ(sent.error, "");
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(ReadFile(server_->Root() + "/post-body"), request.body);
    EXPECT_EQ(ReadFile(server_->Root() + "/post-content-type"), request.content_type);

    // /hang never answers: with a 1500 ms total deadline the call must return with timed_out set
    // and an error.
    request.url = server_->Url("/hang");
    request.total_timeout_ms = 1500;
    HttpPostResult late = HttpPost(request);
    EXPECT_TRUE(late.timed_out);
    EXPECT_NE(late.error, "");

    // The deadline is raised to 60 s and a second thread sets the cancel flag after 500 ms.
    // Returning with cancelled in under 10 s shows the flag is checked while the request waits,
    // not only when the deadline passes.
    std::atomic<bool> cancel{false};
    request.total_timeout_ms = 60000;
    request.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    HttpPostResult stopped = HttpPost(request);
    canceller.join();
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // The scheme check applies to POST too.
    request.url = "http://127.0.0.1:1/x";
    EXPECT_EQ(HttpPost(request).error, "only https URLs are followed");
}

// fill makes the body exactly the limit. The head is 22 characters and the tail 2, so with the
// 65536 named in the expected message, fill is 65536 − 22 − 2 = 65512. A body of exactly 65536
// bytes is accepted; 65537 bytes fails.
TEST_F(UpdateClient, ManifestSizeLimit) {
    // {"notes":"xxx…"} padded to exactly the limit, then one byte more.
    const std::string head = R"({"release":7,"notes":")", tail = "\"}";
    const std::size_t fill = limits::kUpdateManifestMaxBytes - head.size() - tail.size();
    server_->Put("at.json", head + std::string(fill, 'x') + tail);
    server_->Put("past.json", head + std::string(fill + 1, 'x') + tail);
    EXPECT_EQ(CheckManifest(server_->Url("/at.json"), 0).Release, 7);
    TUpdateInfo past = CheckManifest(server_->Url("/past.json"), 0);
    EXPECT_EQ(past.Error, "manifest larger than 65536 bytes");
    EXPECT_EQ(past.Release, -1);
}

// Tasks posted by the update client, run when the test says so (the window's queue).
class TaskQueue {
public:
    // Appends under the lock and wakes any RunOne that is waiting for a task.
    void Post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    // The predicate form of wait_for also sees a task posted before the wait began and ignores
    // spurious wakeups. The lock is released before the task runs, so a task may Post again
    // without deadlocking. Returns false if nothing arrives within the timeout.
    bool RunOne(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return !tasks_.empty(); })) return false;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        return true;
    }

private:
    std::mutex mutex_;  // guards tasks_
    // Signalled by Post whenever a task is added.
    std::condition_variable cv_;
    // FIFO: RunOne takes tasks from the front in the order they were posted.
    std::deque<std::function<void()>> tasks_;
};

// The local release is 11 and the manifest says "12", so an update is found. The result comes back
// only as a task handed to the dispatcher, so the callback runs when the test runs the queue, on
// the test's own thread.
TEST_F(UpdateClient, CheckAsyncDeliversThroughTheDispatcher) {
    server_->Put("async.json", R"({"release":"12","exe_url":"https://h/x"})");
    TaskQueue queue;
    std::optional<TUpdateInfo> got;
    std::thread::id ran_on;
    UpdateCheckAsync(
        server_->Url("/async.json"), 11, [&](std::function<void()> task) { queue.Post(std::move(task)); },
        [&](TUpdateInfo info) {
            got = info;
            ran_on = std::this_thread::get_id();
        });
    EXPECT_FALSE(got.has_value());  // never from inside the starting call
    // The 30 s limit covers the worker's fetch from the server.
    ASSERT_TRUE(queue.RunOne(std::chrono::seconds(30)));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(got->HasUpdate);
    EXPECT_EQ(got->Release, 12);
}

// Without a dispatcher a result would run on the worker thread; both calls refuse to start.
TEST_F(UpdateClient, AsyncCallsRefuseAnEmptyDispatcher) {
    // A null dispatcher throws std::invalid_argument from the starting call itself. The 50 ms
    // pause then gives any thread that might have started time to call back; called must stay
    // false.
    bool called = false;
    EXPECT_THROW(UpdateCheckAsync(server_->Url("/none.json"), 0, nullptr, [&](TUpdateInfo) { called = true; }),
                 std::invalid_argument);
    EXPECT_THROW(UpdateLaunchProgramAsync("/bin/true", {}, "/", nullptr, [&](bool, std::string) { called = true; }),
                 std::invalid_argument);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
}

struct DownloadRow {
    const char* name;
    const char* served;     // file served at /release.bin
    const char* path;       // requested path
    std::int64_t exe_size;  // announced size (-2: the served file's size)
    const char* sha;        // "good", "GOOD" (upper case), "bad" or ""
    bool ok;
    const char* error;
    bool file_left;  // a failed download never leaves a file behind
};

// "new build 2" is 11 bytes, so -2 becomes an announced size of 11. Announcing 100 fails with "got
// 11 expected 100"; announcing 10 stops the transfer at byte 11. A size of 0 or -1 skips the size
// check. Each row uses a fresh TempDir whose cache/QuayFTPUpdate path does not exist yet, so
// DownloadRelease must create it.
TEST_F(UpdateClient, DownloadRelease) {
    const DownloadRow rows[] = {
        {"verified", "new build 2", "/release.bin", -2, "good", true, "", true},
        {"upper-case digest", "new build 2", "/release.bin", -2, "GOOD", true, "", true},
        {"size 0 skips the size check", "new build 2", "/release.bin", 0, "good", true, "", true},
        {"missing size skips the size check", "new build 2", "/release.bin", -1, "good", true, "", true},
        {"short file", "new build 2", "/release.bin", 100, "good", false, "size mismatch: got 11 expected 100", false},
        {"digest mismatch", "new build 2", "/release.bin", -2, "bad", false, "sha256 mismatch", false},
        {"missing digest refused", "new build 2", "/release.bin", -2, "", false, "sha256 missing", false},
        {"one byte past the announced size is stopped", "new build 2", "/release.bin", 10, "good", false,
         "download: larger than the announced 10 bytes", false},
        {"not found", "new build 2", "/status/404", -2, "good", false, "download HTTP 404", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir tmp;
        const std::string folder = tmp.path() + "/cache/QuayFTPUpdate";
        server_->Put("release.bin", r.served);
        const std::string good = FileSha256(server_->Root() + "/release.bin");
        // A SHA-256 digest in hex is 64 characters.
        ASSERT_EQ(good.size(), 64u);
        TUpdateInfo info;
        info.ExeURL = server_->Url(r.path);
        info.ExeSize = r.exe_size == -2 ? static_cast<std::int64_t>(std::strlen(r.served)) : r.exe_size;
        const std::string sha = r.sha;
        // "bad" is 64 zeros: the right length, but not the served file's digest.
        info.ExeSHA = sha == "good" ? good : sha == "GOOD" ? Upper(good) : sha == "bad" ? std::string(64, '0') : "";
        std::string path, error;
        EXPECT_EQ(DownloadRelease(info, folder, path, error), r.ok);
        EXPECT_EQ(error, r.error);
        // The download always lands at quayserver_new.exe in the folder; it exists afterwards only
        // when the row succeeds.
        const std::string expected_path = (std::filesystem::path(folder) / "quayserver_new.exe").string();
        EXPECT_EQ(std::filesystem::exists(expected_path), r.file_left);
        if (r.ok) {
            EXPECT_EQ(path, expected_path);
            EXPECT_EQ(ReadFile(path), r.served);
            EXPECT_TRUE(PrivateToOwner(folder));
            EXPECT_TRUE(PrivateToOwner(path));
        }
    }
}

// Leftovers from earlier runs are planted first. Afterwards the .part file is gone,
// update_error.txt and the subfolder stay, and quayserver_new.exe holds the new download.
TEST_F(UpdateClient, DownloadReportsProgressAndRemovesOldDownloads) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/u";
    std::string prepare_error;
    ASSERT_TRUE(PrepareUpdateFolder(folder, prepare_error)) << prepare_error;
    std::filesystem::create_directory(folder + "/sub");
    for (const char* old : {"/quayserver_new.exe", "/quayserver_new.exe.part", "/update_error.txt"})
        std::ofstream(folder + old) << "old";
    const std::string payload(300 * 1024, 'p');
    server_->Put("big.bin", payload);
    TUpdateInfo info;
    info.ExeURL = server_->Url("/big.bin");
    info.ExeSHA = FileSha256(server_->Root() + "/big.bin");
    // Two runs: with no size from the manifest (-1), and with the exact size. Both must end with a
    // progress call of (300 KiB, 300 KiB), with done never going down between calls.
    for (std::int64_t announced : {std::int64_t{-1}, static_cast<std::int64_t>(payload.size())}) {
        SCOPED_TRACE(announced);
        info.ExeSize = announced;
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        std::string path, error;
        // The callback returns true to keep the download going.
        ASSERT_TRUE(DownloadRelease(info, folder, path, error, [&](std::int64_t done, std::int64_t total) {
            calls.emplace_back(done, total);
            return true;
        })) << error;
        ASSERT_FALSE(calls.empty());
        for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
        // The total comes from the manifest, else from the server's announced length.
        EXPECT_EQ(calls.back(), std::make_pair(std::int64_t(payload.size()), std::int64_t(payload.size())));
    }
    std::vector<std::string> left;
    // Only names are compared, sorted, so directory order does not matter.
    for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"quayserver_new.exe", "sub", "update_error.txt"}));
}

// The progress callback answers true only while done is 0, so the download is cancelled at the
// first report after bytes arrive. /stall/1000 then sends nothing more, so cancelling must not
// wait on the silent connection; both cases must finish within 10 s, report kDownloadCancelled and
// leave no file.
TEST_F(UpdateClient, CancelRemovesThePartialFile) {
    struct Row {
        const char* name;
        const char* path;  // /stall/N sends N bytes and then nothing
    };
    const Row rows[] = {{"while bytes arrive", "/big.bin"}, {"while the server is silent", "/stall/1000"}};
    server_->Put("big.bin", std::string(2 * 1024 * 1024, 'p'));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir tmp;
        const std::string folder = tmp.path() + "/u";
        TUpdateInfo info;
        info.ExeURL = server_->Url(r.path);
        // Non-empty, so "sha256 missing" cannot be the error reported.
        info.ExeSHA = std::string(64, 'a');
        std::string path, error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(
            DownloadRelease(info, folder, path, error, [](std::int64_t done, std::int64_t) { return done == 0; }));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(error, kDownloadCancelled);
        EXPECT_FALSE(std::filesystem::exists(folder + "/quayserver_new.exe"));
    }
}

// Download errors carry the "download: " prefix in front of the scheme refusal.
TEST_F(UpdateClient, DownloadOnlyOverHttps) {
    TempDir tmp;
    TUpdateInfo info;
    info.ExeURL = "http://127.0.0.1:1/release.bin";
    info.ExeSHA = std::string(64, 'a');
    std::string path, error;
    EXPECT_FALSE(DownloadRelease(info, tmp.path() + "/u", path, error));
    EXPECT_EQ(error, "download: only https URLs are followed");
}

// When the variable is unset the default address is used; when it is set, its value is returned as
// is.
TEST(UpdateAddress, EnvironmentOverridesTheVendorAddress) {
    {
        ScopedEnv unset(kManifestAddressVariable, nullptr);
        EXPECT_EQ(UpdateManifestAddress(), kDefaultManifestAddress);
    }
    ScopedEnv set(kManifestAddressVariable, "https://127.0.0.1:9/v.json");
    EXPECT_EQ(UpdateManifestAddress(), "https://127.0.0.1:9/v.json");
}

}  // namespace
}  // namespace quay::update
