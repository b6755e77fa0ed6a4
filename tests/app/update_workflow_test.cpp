// TForm2's update workflow against a loopback HTTPS server: the check's labels and day-log
// lines, the download behind its progress dialog, the real installer replacing a stand-in
// server, every failure path with the services kept running, and the start-up marker.
#include "app/core/app_info.h"
#include "app/main_window.h"
#include "app/window_texts.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/process.h"
#include "platform/version.h"
#include "tests/app/app_test_env.h"
#include "tests/update/https_test_server.h"
#include "update/update_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

using quay::app::ServiceControl;
using quay::app::ServiceRestart;
using quay::app::TForm2;
namespace update = quay::update;
namespace fs = std::filesystem;

namespace quay::testing {
namespace {

// A service the window controls; counts what the workflow asked of it.
struct FakeService {
    // Starts active so the window sees a running service; the two counters record every stop and
    // restart request the workflow made.
    bool active = true;
    int deactivations = 0, activations = 0;
    std::string stop_error;  // Deactivate raises this when set
    // The first callback reports the state and the second stops the service. The stop counts the
    // request before it throws, so a failing stop still counts as a deactivation and leaves active
    // true.
    ServiceControl Control() {
        return {[this] { return active; },
                [this] {
                    ++deactivations;
                    if (!stop_error.empty()) throw std::runtime_error(stop_error);
                    active = false;
                }};
    }
    // The restart callback counts each call and marks the service active again, whatever state it
    // was in.
    ServiceRestart Restart() {
        return {[this] {
            ++activations;
            active = true;
        }};
    }
};

// Writes the shell shebang line before the body and sets mode 0755 so the file can be executed.
// The path is returned so a call can be assigned straight to a setup field. Neither the write nor
// the chmod is checked.
std::string WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// Built from the clock at each call, so the name follows the current local day rather than the day
// the test started.
std::string TodayLog() {
    return platform::DataFolder() + "logs/" + platform::DayLogFileName(platform::LocalTime(platform::LogClock::now()));
}

// Pumps the Qt event loop in slices of at most 20 ms until done() holds or the limit passes. The
// result is done() evaluated once more, so a condition that became true during the last slice
// still counts.
template <class Pred>
bool WaitFor(Pred done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Builds an expected message the way the window fills a text with one argument, so comparisons
// need no literal English.
QString Said(app::WindowText text, const std::string& arg) { return app::Text(text, QString::fromStdString(arg)); }
using app::WindowText;

// Formats the language string with number `key` in the current language, set to English in Reset.
QString Text(int key, std::initializer_list<std::string_view> args) {
    return QString::fromStdString(ui::LangFormat(key, args));
}

class UpdateWorkflow : public ::testing::Test {
protected:
    // One server serves the whole suite. v2.bin is stored once, and Reset reads its size and
    // digest back from the server's root for every test.
    static void SetUpTestSuite() {
        server_ = std::make_unique<update::testing::HttpsTestServer>();
        server_->Put("v2.bin", ReadFile(QUAY_DUMMY_V2));
    }
    static void TearDownTestSuite() { server_.reset(); }

    // Every test starts from Reset. The table test calls it again for each row.
    void SetUp() override { Reset(); }

    // A fresh window, services, program folder and update folder.
    void Reset() {
        // The old window goes first, so nothing it still runs touches the folders and services
        // reset below.
        window_.reset();
        // Assignment keeps each FakeService at the same address, so the callbacks that capture
        // `this` stay valid for the new window.
        ftp_ = FakeService{};
        sftp_ = FakeService{};
        exit_code_.reset();
        fs::remove_all(app_dir_);
        fs::remove_all(scratch_.path() + "cache");
        ui::SetCurrentLanguage(ui::lgEnglish);
        fs::create_directories(app_dir_);
        // A name no other process on the machine has: the installer waits for, and
        // ends, every process of the target's name.
        fs::copy_file(QUAY_DUMMY_V1, exe_);
        // Read, write and execute for the owner only. The installer must run this file and replace
        // it.
        fs::permissions(exe_, fs::perms::owner_all);
        // "--test" starts the window in command-line mode. The tests below expect its messages in
        // the FTP log prefixed "[cli] " and its confirmations answered No.
        window_ = std::make_unique<TForm2>(QStringList{QStringLiteral("--test")});
        window_->SetFTPService(ftp_.Control());
        window_->SetSSHService(sftp_.Control());
        window_->SetFTPRestart(ftp_.Restart());
        window_->SetSSHRestart(sftp_.Restart());
        // UpdateSetup returns the window's own wiring, so the fields set here and in the table
        // rows take effect on the next InstallUpdate.
        auto& setup = window_->UpdateSetup();
        setup.RunningExe = exe_;
        setup.Installer = app_dir_ + "quayupdater";
        setup.Folder = scratch_.path() + "cache/QuayFTPUpdate";
        // Records the exit code instead of ending the test process. A missing value means the
        // workflow never chose to end.
        setup.Exit = [this](int code) { exit_code_ = code; };
        fs::copy_file(QUAY_UPDATER_PATH, setup.Installer);

        // The size and digest come from the served file, so the download verifies unless a row
        // changes one of them.
        release_.HasUpdate = true;
        release_.Version = "9.9.9.99";
        release_.Release = 99;
        release_.ExeURL = server_->Url("/v2.bin");
        release_.ExeSize = static_cast<std::int64_t>(fs::file_size(server_->Root() + "/v2.bin"));
        release_.ExeSHA = update::FileSha256(server_->Root() + "/v2.bin");
    }

    QString FtpLog() const { return window_->MemoFTP->toPlainText(); }
    QString SftpLog() const { return window_->MemoSFTP->toPlainText(); }
    // True when a downloaded file is left in the update folder. Every test expects it gone,
    // whether the workflow succeeded or failed.
    bool DownloadLeft() const { return fs::exists(window_->UpdateSetup().Folder + "/quayserver_new.exe"); }

    static std::unique_ptr<update::testing::HttpsTestServer> server_;
    TempDir scratch_;
    std::string app_dir_ = scratch_.path() + "app/";
    std::string exe_ = app_dir_ + "quayserver-e2e-" + std::to_string(::getpid());
    std::string report_ = scratch_.path() + "restarted.txt";
    // Sets QUAY_DUMMY_REPORT for the fixture's lifetime. The started program writes its report to
    // this path, which the install test reads.
    ScopedEnv report_env_{"QUAY_DUMMY_REPORT", report_};
    FakeService ftp_, sftp_;
    std::unique_ptr<TForm2> window_;
    update::TUpdateInfo release_;
    std::optional<int> exit_code_;
};
std::unique_ptr<update::testing::HttpsTestServer> UpdateWorkflow::server_;

TEST_F(UpdateWorkflow, InstallReplacesTheProgramAndEnds) {
    // The workflow finishes in the background. The test pumps events until the Exit hook records a
    // code, and shows the FTP log if it never does.
    window_->InstallUpdate(release_);
    ASSERT_TRUE(WaitFor([&] { return exit_code_.has_value(); })) << FtpLog().toStdString();
    EXPECT_EQ(*exit_code_, 0);
    // FTP must be stopped exactly once; for SFTP only the final state and its log lines are
    // checked.
    EXPECT_EQ(ftp_.deactivations, 1);
    EXPECT_FALSE(ftp_.active);
    EXPECT_FALSE(sftp_.active);
    const QString ftp = FtpLog();
    // Returns the position of a log line, or -1 when it is missing. The comparisons below require
    // each step to appear after the one before it.
    const auto at = [&](const char* line) { return ftp.indexOf(QLatin1String(line)); };
    EXPECT_GE(at("UPDATE: launching updater"), 0);
    EXPECT_GT(at("UPDATE: stopping FTP server (disconnecting active sessions)"), at("UPDATE: launching updater"));
    EXPECT_GT(at("UPDATE: FTP server stopped"), at("UPDATE: stopping FTP server"));
    EXPECT_TRUE(SftpLog().contains(QLatin1String("UPDATE: stopping SFTP server")));
    EXPECT_TRUE(SftpLog().contains(QLatin1String("UPDATE: SFTP server stopped")));
    // The installer replaced the program and started it again: the new version answers.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(report_).find("version 2") != std::string::npos; }));
    // The program file now holds exactly the served release.
    EXPECT_EQ(ReadFile(exe_), ReadFile(QUAY_DUMMY_V2));
    EXPECT_FALSE(DownloadLeft());
}

TEST_F(UpdateWorkflow, FailuresKeepTheServicesRunning) {
    // Used to derive the expected sizes in the size-mismatch row.
    const std::string v2 = server_->Root() + "/v2.bin";
    struct Row {
        const char* name;
        std::function<void(TForm2::UpdateWiring&, update::TUpdateInfo&, FakeService& ftp)> arrange;
        QString message;
    };
    const std::string folder = app_dir_;
    // Each row changes one input and names the exact message expected. In the missing-installer
    // row the message lists the configured folder, the program folder, and the scratch updater/
    // and libexec/quay/ folders in that order. In the size row the expected text reads "got
    // <served size> expected <served size + 5>".
    const Row rows[] = {
        // Every place it was looked for is named, and the message says that nothing happened.
        {"installer missing", [&](auto& s, auto&, auto&) { s.Installer = folder + "none/quayupdater"; },
         Said(WindowText::InstallerNotStarted, "quayupdater not found in " + folder + "none/, " + folder + ", " +
                                                   scratch_.path() + "updater/, " + scratch_.path() + "libexec/quay/")},
        {"download 404", [&](auto&, auto& r, auto&) { r.ExeURL = server_->Url("/status/404"); },
         Text(128, {"download HTTP 404"})},
        {"size mismatch", [&](auto&, auto& r, auto&) { r.ExeSize += 5; },
         Text(128, {"size mismatch: got " + std::to_string(fs::file_size(v2)) + " expected " +
                    std::to_string(fs::file_size(v2) + 5)})},
        {"digest mismatch", [&](auto&, auto& r, auto&) { r.ExeSHA = std::string(64, '0'); },
         Text(128, {"sha256 mismatch"})},
        {"elevation refused",
         [&](auto& s, auto&, auto&) {
             // AlwaysElevate sends the launch through the helper. The helper script exits with
             // 126, and the message carries that status.
             s.Launch.AlwaysElevate = true;
             s.Launch.ElevationHelper = WriteScript(scratch_.path() + "pkexec", "exit 126\n");
         },
         Said(WindowText::InstallerNotStarted, "elevation refused (pkexec exit 126)")},
    };
    // Reset gives each row a fresh window, services and folders, so one row's leftovers cannot
    // satisfy the next. SCOPED_TRACE names the row in any failure.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        r.arrange(window_->UpdateSetup(), release_, ftp_);
        window_->InstallUpdate(release_);
        // Command-line mode reports the same text as the label, prefixed with "[cli] ".
        const QString shown = QStringLiteral("[cli] ") + r.message;
        ASSERT_TRUE(WaitFor([&] { return FtpLog().contains(shown); }, std::chrono::seconds(30)))
            << FtpLog().toStdString();
        EXPECT_EQ(window_->lblUpdateInfo->text(), r.message);
        EXPECT_TRUE(ftp_.active);
        EXPECT_TRUE(sftp_.active);
        EXPECT_FALSE(exit_code_.has_value());
        // Neither service was asked to stop, so every one of these failures is caught before the
        // stop step.
        EXPECT_EQ(ftp_.deactivations + sftp_.deactivations, 0);
        EXPECT_FALSE(DownloadLeft());
    }
}

TEST_F(UpdateWorkflow, ServiceThatFailsToStopIsReportedAndTheOtherRestored) {
    // An installer that confirms its start and does nothing else.
    fs::remove(app_dir_ + "quayupdater");
    // The copied installer is removed first, and the script put in its place only prints a line.
    // The window then treats the installer as started without any install happening.
    window_->UpdateSetup().Installer = WriteScript(app_dir_ + "quayupdater", "echo running\n");
    // Only SFTP fails to stop. FTP, stopped before it, must be restarted.
    sftp_.stop_error = "listener stuck";
    ftp_.active = true;
    window_->InstallUpdate(release_);
    ASSERT_TRUE(WaitFor([&] {
        return FtpLog().contains(QLatin1String("[cli] ") + Said(WindowText::UpdateStopFailed, "SFTP: listener stuck"));
    })) << FtpLog().toStdString();
    // FTP was stopped once and restarted once. SFTP's stop threw, so its restart is never called.
    EXPECT_EQ(ftp_.deactivations, 1);
    EXPECT_EQ(ftp_.activations, 1);
    EXPECT_TRUE(ftp_.active);
    EXPECT_EQ(sftp_.activations, 0);  // it never stopped
    EXPECT_TRUE(FtpLog().contains(QLatin1String("UPDATE: FTP server restored (installer did not start)")));
    EXPECT_TRUE(SftpLog().contains(QLatin1String("UPDATE: SFTP stop failed: listener stuck")));
    // Key 11 is the running-status text with the port from the edit box. The buttons must match a
    // running service as well.
    EXPECT_EQ(window_->lblFTPStatus->text(), Text(11, {window_->edtFTPPort->text().toStdString()}));
    EXPECT_FALSE(window_->btnFTPStart->isEnabled());
    EXPECT_TRUE(window_->btnFTPStop->isEnabled());
    EXPECT_FALSE(exit_code_.has_value());
}

TEST_F(UpdateWorkflow, CancelDuringTheDownload) {
    // The server sends 300000 bytes of an announced megabyte and then stalls.
    release_.ExeURL = server_->Url("/stall/300000");
    // 1 << 20 is 1048576 bytes, more than the server ever sends, so the download can only end by
    // the cancel.
    release_.ExeSize = 1 << 20;
    QString progress_text;
    QTimer watcher;
    // The timer fires while InstallUpdate is still running. The checks right after it returns
    // expect the dialog to have been seen and cancelled by then.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = window_->findChild<QProgressDialog*>(QStringLiteral("dlgUpdateProgress"));
        // 300000 of 1048576 bytes: the stall point.
        if (!dialog || !dialog->isVisible() || dialog->value() < 286) return;
        progress_text = dialog->labelText();
        auto* cancel = dialog->findChild<QPushButton*>();
        // An ASSERT inside the lambda only leaves the lambda; the click below is skipped when no
        // button exists.
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), Text(116, {}));
        cancel->click();
    });
    watcher.start(50);
    // A cancel must add no "[cli]" line, so the count before the install is the reference.
    const auto shown_before = FtpLog().count(QLatin1String("[cli]"));
    window_->InstallUpdate(release_);
    watcher.stop();
    EXPECT_TRUE(progress_text.contains(QLatin1String("9.9.9.99"))) << progress_text.toStdString();
    EXPECT_TRUE(progress_text.contains(QLatin1String("(28%)"))) << progress_text.toStdString();
    // Key 123 is the idle label that shows the running version; a cancel restores it.
    EXPECT_EQ(window_->lblUpdateInfo->text(), Text(123, {app::GetAppVersion()}));
    EXPECT_EQ(FtpLog().count(QLatin1String("[cli]")), shown_before);  // nothing reported
    EXPECT_FALSE(FtpLog().contains(QLatin1String("launching updater")));
    EXPECT_TRUE(ftp_.active && sftp_.active);
    EXPECT_EQ(ftp_.deactivations + sftp_.deactivations, 0);
    EXPECT_FALSE(DownloadLeft());
}

TEST_F(UpdateWorkflow, CheckResultsAndLabels) {
    const std::string current = app::GetAppVersion();
    // Only Error is set, so the result is a failed check.
    update::TUpdateInfo failed;
    failed.Error = "HTTP 503";
    update::TUpdateInfo same;
    same.Version = current;
    // Same version as the running program: ShowUpdateResult must not treat it as an update.
    same.Release = 3;

    window_->lblUpdateInfo->setText(QStringLiteral("before"));
    window_->ShowUpdateResult(failed, false);  // an automatic check only logs
    EXPECT_EQ(window_->lblUpdateInfo->text(), QStringLiteral("before"));
    // A manual check puts the error into key 126's text on the label.
    window_->ShowUpdateResult(failed, true);
    EXPECT_EQ(window_->lblUpdateInfo->text(), Text(126, {"HTTP 503"}));
    window_->ShowUpdateResult(same, true);
    EXPECT_EQ(window_->lblUpdateInfo->text(), Text(125, {current}));
    // A result that is not newer leaves the stored release empty.
    EXPECT_EQ(window_->UpdInfo().Version, "");
    // Manual check with an update: the operator is asked (command-line mode answers No).
    for (int i = 0; i < 2; ++i) window_->ShowUpdateResult(release_, true);
    EXPECT_EQ(window_->lblUpdateInfo->text(), Text(124, {"9.9.9.99"}));
    EXPECT_EQ(FtpLog().count(QStringLiteral("[cli] confirm(auto-no): ") + Text(127, {"9.9.9.99", current})), 2);
    EXPECT_FALSE(DownloadLeft());

    const std::string log = ReadFile(TodayLog());
    // The day log holds every check, automatic or manual, with the local release and the hasUpdate
    // decision.
    EXPECT_NE(log.find("[UPDATE] check failed: HTTP 503"), std::string::npos);
    EXPECT_NE(log.find("[UPDATE] version.json -> " + current + " (release 3, local -1) hasUpdate=False"),
              std::string::npos);
    EXPECT_NE(log.find("[UPDATE] version.json -> 9.9.9.99 (release 99, local -1) hasUpdate=True"), std::string::npos);

    // After a language switch the label follows the announced release.
    window_->SetLanguage(ui::lgGerman);
    EXPECT_EQ(window_->lblUpdateInfo->text(), Text(124, {"9.9.9.99"}));
    // The label was translated, so it no longer matches the English wording.
    EXPECT_NE(window_->lblUpdateInfo->text(),
              QString::fromUtf8("New version 9.9.9.99 available (click Check for updates)"));
    // A fresh window has no stored release, so the German label falls back to the current-version
    // text.
    Reset();  // a window that has seen no update
    window_->SetLanguage(ui::lgGerman);
    EXPECT_EQ(window_->lblUpdateInfo->text(), Text(123, {current}));
    window_->SetLanguage(ui::lgEnglish);
}

TEST_F(UpdateWorkflow, ButtonRunsAManualCheck) {
    // The announcement carries the release as the string "99" and gives no exe_size. The window
    // must still parse it into release 99.
    server_->Put("version.json", R"({"version":"9.9.9.99","release":"99","exe_url":")" + release_.ExeURL +
                                     R"(","exe_sha256":")" + release_.ExeSHA + R"("})");
    // The check fetches from QUAY_UPDATE_URL while this scope lasts.
    ScopedEnv address("QUAY_UPDATE_URL", server_->Url("/version.json"));
    window_->btnCheckUpdate->click();
    // Key 129 is shown at once, before the check completes; the result arrives later through the
    // event loop.
    EXPECT_EQ(window_->lblUpdateInfo->text(), Text(129, {}));
    ASSERT_TRUE(WaitFor([&] { return window_->lblUpdateInfo->text() == Text(124, {"9.9.9.99"}); }));
    EXPECT_TRUE(FtpLog().contains(QLatin1String("confirm(auto-no)")));
    EXPECT_EQ(window_->UpdInfo().Release, 99);
}

// An FTP client that connected and read the greeting; Closed() tells when the server
// dropped it.
struct FtpClient {
    // The socket is created in the member initialiser, so the destructor closes it even when the
    // connect fails.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string greeting;
    explicit FtpClient(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed connect the greeting stays empty and the test's "220 " check fails.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        // A 10 second receive limit keeps both the greeting read and Closed() from blocking
        // forever.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Reads one byte at a time up to the first newline, so no byte past the greeting is
        // consumed.
        char c;
        while (greeting.find('\n') == std::string::npos && ::read(fd, &c, 1) == 1) greeting.push_back(c);
    }
    ~FtpClient() { ::close(fd); }
    // read returns 0 only at end of stream, meaning the server closed the connection. A timeout
    // (-1) or a received byte both count as still open.
    bool Closed() const {
        char c;
        return ::read(fd, &c, 1) == 0;
    }
};

// The whole program in a scratch folder, both services started from its settings and a
// client connected: the operator checks, answers Yes, the release downloads behind the
// progress dialog, the process stops its services and ends with 0, the installer puts the
// next release in its place and starts it, and it starts its services from the settings.
TEST_F(UpdateWorkflow, EndToEndTheRunningProgramIsReplaced) {
    const std::string next = ReadFile(QUAY_E2E_V2);
    server_->Put("next.bin", next);
    const std::string sha = update::FileSha256(server_->Root() + "/next.bin");
    const std::string next_version = "1.0.0." + std::to_string(platform::ProgramVersion().build + 1);
    // exe_size is sent as a string of digits.
    server_->Put("e2e.json", R"({"version":")" + next_version + R"(","exe_url":")" + server_->Url("/next.bin") +
                                 R"(","exe_size":")" + std::to_string(next.size()) + R"(","exe_sha256":")" + sha +
                                 R"("})");
    // A name of its own, separate from exe_, for the program the installer must replace.
    const std::string program = app_dir_ + "quayserver-e2e-" + std::to_string(::getpid()) + "-run";
    fs::copy_file(QUAY_E2E_V1, program);
    fs::permissions(program, fs::perms::owner_all);
    const int ftp_port = quay::testing::FreeLoopbackPort(), sftp_port = quay::testing::FreeLoopbackPort();
    fs::create_directories(app_dir_ + "etc");
    // The settings sit under the program folder. The child reads its ports from them and starts
    // both services at launch.
    std::ofstream(app_dir_ + "etc/settings.ini")
        << "[Settings]\nFTPPort=" << ftp_port << "\nSFTPPort=" << sftp_port << "\nAutoStartServices=1\n";
    const std::string report = scratch_.path() + "e2e-report.txt", go = scratch_.path() + "e2e-go";
    // A private home folder keeps the child's cache, configuration and runtime folders inside the
    // scratch folder.
    const std::string home = scratch_.path() + "e2e-home";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);

    platform::SpawnRequest req;
    req.program = program;
    req.working_dir = app_dir_;
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen",
                                 "HOME=" + home,
                                 "XDG_CACHE_HOME=" + home + "/.cache",
                                 "XDG_CONFIG_HOME=" + home + "/.config",
                                 "XDG_DATA_HOME=" + home + "/.local",
                                 "XDG_RUNTIME_DIR=" + home,
                                 "QUAY_UPDATE_URL=" + server_->Url("/e2e.json"),
                                 "QUAY_E2E_REPORT=" + report,
                                 "QUAY_E2E_CHECK=" + go,
                                 "QUAY_E2E_PASSWORD=e2e-master-pw"};
    // `own` marks where the entries set here end. Only those are checked when inherited variables
    // are added.
    const std::size_t own = env.size();
    for (char** e = environ; *e; ++e) {
        // The name keeps its '=', so "HOME=" does not match "HOMEDIR=...". An entry with no '='
        // gives npos + 1 = 0, an empty name that matches everything, so it is dropped.
        const std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(env.begin(), env.begin() + own, [&](const std::string& v) { return v.starts_with(name); }))
            env.push_back(entry);
    }
    req.environment = env;
    // A pid of 0 or less means the spawn failed, and its message is shown.
    const auto started = platform::Spawn(req);
    ASSERT_GT(started.pid, 0) << started.message;
    // Re-reads the report on every call and counts each occurrence. The search resumes one
    // character past a match, so overlapping matches count too.
    const auto count = [&](const std::string& what) {
        const std::string text = ReadFile(report);
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // The line the program writes once both services run; key 11 is the running-status text for a
    // port.
    const std::string running = "running " + ui::LangFormat(11, {std::to_string(ftp_port)}) + ", " +
                                ui::LangFormat(11, {std::to_string(sftp_port)});
    const bool up = WaitFor([&] { return count(running) == 1; });
    // A child that never came up is killed before the assertion ends the test.
    if (!up) platform::KillProcesses({started.pid});
    ASSERT_TRUE(up) << ReadFile(report);
    FtpClient client(ftp_port);
    EXPECT_EQ(client.greeting.substr(0, 4), "220 ");
    // The file named by QUAY_E2E_CHECK is written only after the client holds an FTP connection,
    // so the update runs with a session open.
    std::ofstream(go) << "go";

    const auto status = platform::WaitProcess(started.pid, 90000);
    // A child that has not ended in time is killed before the assertion.
    if (!status) platform::KillProcesses({started.pid});
    ASSERT_TRUE(status.has_value()) << ReadFile(report);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // The stopping program closed the client's session.
    EXPECT_TRUE(client.Closed());

    // The next release reports itself from the program's own path, unlocks and starts
    // both services from the settings.
    const std::string next_line = "started " + next_version + " pid ";
    // Passes once the next release reported its start and a second running line appeared.
    const bool restarted = WaitFor([&] { return count(next_line) == 1 && count(running) == 2; });
    std::string text = ReadFile(report);
    const auto at = text.find(next_line);
    // The number after the start line is the new process's pid. It is killed whether or not the
    // wait succeeded, so no program outlives the test.
    if (at != std::string::npos) platform::KillProcesses({std::atoi(text.c_str() + at + next_line.size())});
    ASSERT_TRUE(restarted) << text;
    EXPECT_EQ(ReadFile(program), next);
    // The download left nothing in the child's cache folder.
    EXPECT_FALSE(fs::exists(home + "/.cache/QuayFTPUpdate/quayserver_new.exe"));

    const std::string current = platform::ToString(platform::ProgramVersion());
    const std::string asked = "message " + ui::LangFormat(127, {next_version, current});
    EXPECT_NE(text.find("started " + current), std::string::npos) << text;
    EXPECT_NE(text.find(asked), std::string::npos) << text;
    EXPECT_NE(text.find("progress " + next_version), std::string::npos) << text;
    // The confirmation was asked before the new release started.
    EXPECT_LT(text.find(asked), at);
    // The child keeps its day log under its own program folder, which also holds its
    // etc/settings.ini.
    const std::string log =
        ReadFile(app_dir_ + "logs/" + platform::DayLogFileName(platform::LocalTime(platform::LogClock::now())));
    for (const char* line :
         {"[FTP] UPDATE: launching updater", "[FTP] UPDATE: stopping FTP server (disconnecting active sessions)",
          "[FTP] UPDATE: FTP server stopped", "[SFTP] UPDATE: stopping SFTP server",
          "[SFTP] UPDATE: SFTP server stopped"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(UpdateStartUp, NoServerKeepsTheVersionAndMarkerIsShownOnce) {
    // Counts the command-line messages a window printed.
    const auto shown = [](const TForm2& w) { return w.MemoFTP->toPlainText().count(QLatin1String("[cli]")); };
    // The baseline count for a start without a marker file.
    const auto shown_without_marker = shown(TForm2({QStringLiteral("--test")}));
    const std::string folder = update::UpdateFolder();
    std::string error;
    ASSERT_TRUE(update::PrepareUpdateFolder(folder, error)) << error;
    // A marker left in the update folder. The window must show its text without the trailing CRLF.
    std::ofstream(folder + "/update_error.txt") << "Cannot replace /opt/quay/quayserver (error 13)\r\n";
    const std::string log_before = ReadFile(TodayLog());
    {
        TForm2 w({QStringLiteral("--test")});
        EXPECT_TRUE(
            w.MemoFTP->toPlainText().contains(QLatin1String("[cli] Cannot replace /opt/quay/quayserver (error 13)")));
        // The marker is deleted once shown, so the next start does not show it again.
        EXPECT_FALSE(fs::exists(folder + "/update_error.txt"));
        // The check fails against a closed port: only the day log says so.
        ASSERT_TRUE(WaitFor(
            [&] {
                // Only log text written after log_before is searched, so an earlier failure line
                // cannot satisfy the wait.
                return ReadFile(TodayLog()).size() > log_before.size() &&
                       ReadFile(TodayLog()).find("[UPDATE] check failed: ", log_before.size()) != std::string::npos;
            },
            std::chrono::seconds(20)));
        // A failed automatic check leaves the idle label unchanged.
        EXPECT_EQ(w.lblUpdateInfo->text(), Text(123, {app::GetAppVersion()}));
    }
    // A marker holding only blanks adds no message but is still removed.
    std::ofstream(folder + "/update_error.txt") << " \r\n";
    TForm2 w({QStringLiteral("--test")});
    EXPECT_EQ(shown(w), shown_without_marker);
    EXPECT_FALSE(fs::exists(folder + "/update_error.txt"));
}

}  // namespace
}  // namespace quay::testing
