// TForm2's update workflow: the manifest check at start and on request, the download
// behind a cancellable progress dialog, the launch of quayupdater, the stop of both
// services before the process ends, and their restart when that fails.
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/core/app_info.h"
#include "app/main_window.h"
#include "app/window_texts.h"
#include "ftp/server.h"
#include "platform/fs.h"
#include "ssh/ssh_server.h"
#include "ui/theme/theme.h"

namespace quay::app {

namespace {

// Converts a UTF-8 std::string to a QString for the widgets and log calls below.
QString Q(const std::string& s) { return QString::fromStdString(s); }
// Fills a localised template, chosen by its text key, with the given arguments through
// ui::LangFormat, and returns it as a QString.
QString Format(int key, std::initializer_list<std::string_view> args) { return Q(ui::LangFormat(key, args)); }

// Keys of the localised texts passed to LocalisedText and Format in this file.
constexpr int kCurrentVersionKey = 123, kNewVersionKey = 124, kUpToDateKey = 125, kCheckFailedKey = 126,
              kAskInstallKey = 127, kDownloadFailedKey = 128, kCheckingKey = 129, kCancelKey = 116,
              kCheckForUpdatesKey = 122, kRunningKey = 11, kStartFailedKey = 12;

// A service counts as active only when its IsActive callable is set and returns true, so an unset
// control reads as stopped instead of being called.
bool IsActive(const ServiceControl& service) { return service.IsActive && service.IsActive(); }

// The folder of a file, ending with "/" as the program's folders do.
std::string FolderOf(const std::string& file) { return std::filesystem::path(file).parent_path().string() + "/"; }

// /proc/self/exe gives the real binary behind any symlink; when it cannot be read, Qt's
// application file path is used instead.
std::string RunningExecutable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QCoreApplication::applicationFilePath().toStdString() : exe.string();
}

// State shared between the UI thread and the downloading thread.
struct DownloadState {
    std::atomic<std::int64_t> done{0};
    // Stays -1 until the downloader reports a size; refresh treats any total not above zero as
    // unknown and shows a busy bar.
    std::atomic<std::int64_t> total{-1};
    // Set by the UI thread; the progress callback returns false once it is set.
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    bool ok = false;  // written before `finished`, read after it
    std::string path, error;
};

}  // namespace

// Three candidate installer paths in a fixed order, all relative to the running binary: for
// /opt/q/bin/quay they are /opt/q/bin/<name>, /opt/q/updater/<name> and
// /opt/q/libexec/quay/<name>.
std::vector<std::string> InstallerPlaces(const std::string& running_exe) {
    const std::filesystem::path folder = std::filesystem::path(running_exe).parent_path();
    const std::string name = update::kInstallerExecutableName;
    return {
        (folder / name).string(),                                     // installed: both programs in one folder
        (folder.parent_path() / "updater" / name).string(),           // the build tree: build/app, build/updater
        (folder.parent_path() / "libexec" / "quay" / name).string(),  // installed with helpers in libexec
    };
}

// Returns the first candidate that exists and passes access(X_OK) for this process, checked in
// InstallerPlaces order.
std::string FindInstaller(const std::string& running_exe) {
    const std::vector<std::string> places = InstallerPlaces(running_exe);
    for (const std::string& place : places)
        if (platform::FileExists(place) && ::access(place.c_str(), X_OK) == 0) return place;
    return places.front();  // missing everywhere: the message names where it was looked for
}

// FormCreate calls this before the first update check; btnCheckUpdate is connected with
// Qt::UniqueConnection, so a repeated call adds no second click handler for it.
void TForm2::InitUpdateWorkflow() {
    // Only while RunningExe is still empty are the paths, the download folder and the exit hook
    // filled, so values already present are kept.
    if (FUpdateSetup.RunningExe.empty()) {
        FUpdateSetup.RunningExe = RunningExecutable();
        FUpdateSetup.Installer = FindInstaller(FUpdateSetup.RunningExe);
        FUpdateSetup.Folder = update::UpdateFolder();
        // No close handler may run: the services were already stopped, and the installer
        // is waiting for this process to go.
        FUpdateSetup.Exit = [](int code) { ::_exit(code); };
    }
    // Results of the update client's threads come back through the application's queue;
    // each task checks that its window still exists.
    if (!FUpdateSetup.Dispatch) {
        // Queues each task on the application object, so it runs in the application's event loop
        // rather than on the client's thread; without an application instance the task is dropped.
        FUpdateSetup.Dispatch = [](std::function<void()> task) {
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
        };
    }
    // Sets the flag that ApplicationTerminating reads, so answers arriving during shutdown do
    // nothing.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { FUpdateTerminating = true; });
    connect(btnCheckUpdate, &QPushButton::clicked, this, &TForm2::btnCheckUpdateClick, Qt::UniqueConnection);
    // A stopped engine keeps its port and root, so starting it again restores it as it was.
    SetFTPRestart({[this] { FTPServer().SetActive(true); }});
    SetSSHRestart({[this] { SSHServer().SetActive(true); }});
}

// Checked by every asynchronous callback before it touches the window.
bool TForm2::ApplicationTerminating() const { return FUpdateTerminating || QCoreApplication::closingDown(); }

QString TForm2::AnnouncedUpdateVersion() const { return Q(FUpdInfo.Version); }

// The manual path: unlike the start-up check, it shows progress in the label, reports failures and
// may offer to install.
void TForm2::btnCheckUpdateClick() {
    Guarded(QStringLiteral("update check"), [this] { StartUpdateCheck(true); });
}

// AManual is true from the button and false from FormCreate; the callback holds a QPointer, so an
// answer arriving after the window is gone is ignored.
void TForm2::StartUpdateCheck(bool AManual) {
    if (AManual) lblUpdateInfo->setText(LocalisedText(kCheckingKey));
    const std::int32_t local = update::GetLocalRelease(FUpdateSetup.RunningExe);
    update::UpdateCheckAsync(update::UpdateManifestAddress(), local, FUpdateSetup.Dispatch,
                             [window = QPointer<TForm2>(this), AManual](update::TUpdateInfo info) {
                                 if (!window || window->ApplicationTerminating()) return;
                                 window->Guarded(QStringLiteral("update check"),
                                                 [&] { window->ShowUpdateResult(info, AManual); });
                             });
}

// Failures are always logged but shown only on a manual check; a found update is stored in
// FUpdInfo, which AnnouncedUpdateVersion returns, even when no install is offered.
void TForm2::ShowUpdateResult(const update::TUpdateInfo& AInfo, bool AManual) {
    if (!AInfo.Error.empty()) {
        WriteLogFile(QStringLiteral("UPDATE"), QStringLiteral("check failed: ") + Q(AInfo.Error));
        if (AManual) lblUpdateInfo->setText(Format(kCheckFailedKey, {AInfo.Error}));
        return;
    }
    // The local release is read again so the log line shows what was compared.
    const std::int32_t local = update::GetLocalRelease(FUpdateSetup.RunningExe);
    WriteLogFile(QStringLiteral("UPDATE"),
                 Q("version.json -> " + AInfo.Version + " (release " + std::to_string(AInfo.Release) + ", local " +
                   std::to_string(local) + ") hasUpdate=" + (AInfo.HasUpdate ? "True" : "False")));
    const std::string current = GetAppVersion();
    if (!AInfo.HasUpdate) {
        lblUpdateInfo->setText(Format(kUpToDateKey, {current}));
        return;
    }
    FUpdInfo = AInfo;
    lblUpdateInfo->setText(Format(kNewVersionKey, {AInfo.Version}));
    // A second answer while one release is being installed would download over it.
    if (AManual && !FUpdateInstalling && AskYesNo(Format(kAskInstallKey, {AInfo.Version, current})))
        InstallUpdate(AInfo);
}

// Clears FUpdateInstalling so a later manual check can offer the install again, then shows the
// text in the label and as a message.
void TForm2::ShowInstallFailure(const QString& text) {
    FUpdateInstalling = false;
    lblUpdateInfo->setText(text);
    NotifyUser(text);
}

// The order is: installer present, download, asynchronous launch; the services are stopped only in
// InstallerLaunched, after a successful launch.
void TForm2::InstallUpdate(const update::TUpdateInfo& AInfo) {
    const std::string folder = FolderOf(FUpdateSetup.RunningExe);
    if (!platform::FileExists(FUpdateSetup.Installer)) {
        // Every folder that was looked in, the configured one first.
        std::vector<std::string> folders{FolderOf(FUpdateSetup.Installer)};
        for (const std::string& place : InstallerPlaces(FUpdateSetup.RunningExe))
            if (std::find(folders.begin(), folders.end(), FolderOf(place)) == folders.end())
                folders.push_back(FolderOf(place));
        std::string looked;
        for (const std::string& f : folders) looked += (looked.empty() ? "" : ", ") + f;
        ShowInstallFailure(Text(WindowText::InstallerNotStarted,
                                Q(std::string(update::kInstallerExecutableName) + " not found in " + looked)));
        return;
    }
    // Set before the download, so ShowUpdateResult offers no second install while this one runs.
    FUpdateInstalling = true;
    std::string download, error;
    if (!DownloadWithProgress(AInfo, download, error)) {
        if (error == update::kDownloadCancelled) {
            // The operator's choice: nothing to report, the services never stopped.
            FUpdateInstalling = false;
            WriteLogFile(QStringLiteral("UPDATE"), QStringLiteral("download cancelled"));
            lblUpdateInfo->setText(Format(kCurrentVersionKey, {GetAppVersion()}));
            return;
        }
        ShowInstallFailure(Format(kDownloadFailedKey, {error}));
        return;
    }
    // The installer is given the running binary, the downloaded file and the checksum from the
    // manifest.
    const auto args = update::InstallerArguments(FUpdateSetup.RunningExe, download, AInfo.ExeSHA);
    LogFTP(QStringLiteral("UPDATE: launching updater"));
    update::UpdateLaunchProgramAsync(
        FUpdateSetup.Installer, args, folder, FUpdateSetup.Dispatch,
        [window = QPointer<TForm2>(this)](bool success, std::string launch_error) {
            if (!window || window->ApplicationTerminating()) return;
            window->Guarded(QStringLiteral("update"), [&] { window->InstallerLaunched(success, launch_error); });
        },
        FUpdateSetup.Launch);
}

// Runs DownloadRelease on a worker thread while a local event loop keeps a modal progress dialog
// alive; it returns only after the worker has finished, so the result is always the worker's, even
// after Cancel.
bool TForm2::DownloadWithProgress(const update::TUpdateInfo& info, std::string& path, std::string& error) {
    auto state = std::make_shared<DownloadState>();
    // The state is shared through shared_ptr, and info and the folder are captured by value, so
    // the worker's data stays valid on its own thread.
    std::thread worker([state, info, folder = FUpdateSetup.Folder] {
        std::string p, e;
        const bool ok = update::DownloadRelease(info, folder, p, e, [state](std::int64_t done, std::int64_t total) {
            state->done = done;
            state->total = total;
            return !state->cancel.load();
        });
        state->ok = ok;
        state->path = std::move(p);
        state->error = std::move(e);
        state->finished = true;
    });

    QProgressDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgUpdateProgress"));
    dialog.setWindowTitle(LocalisedText(kCheckForUpdatesKey));
    dialog.setCancelButtonText(LocalisedText(kCancelKey));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    // The range 0 to 1000 gives the bar per-mille steps.
    dialog.setRange(0, 1000);
    const QString version = Q(info.Version);
    const QLocale locale;
    auto refresh = [&] {
        const std::int64_t done = state->done, total = state->total;
        if (total > 0) {
            dialog.setRange(0, 1000);
            // For 250 of 1000 bytes: min(250, 1000) * 1000 / 1000 = 250 on the bar and 25% in the
            // label; the min keeps the bar within 1000 if done passes total.
            dialog.setValue(static_cast<int>(std::min<std::int64_t>(done, total) * 1000 / total));
            dialog.setLabelText(QStringLiteral("%1\n%2 / %3 (%4%)")
                                    .arg(version, locale.formattedDataSize(done), locale.formattedDataSize(total))
                                    .arg(done * 100 / total));
        } else {
            dialog.setRange(0, 0);  // size unknown: a busy bar
            dialog.setLabelText(QStringLiteral("%1\n%2").arg(version, locale.formattedDataSize(done)));
        }
    };
    refresh();
    dialog.show();

    // The nested loop keeps the window repainting while this call blocks its caller.
    QEventLoop loop;
    QTimer timer;
    connect(&dialog, &QProgressDialog::canceled, &loop, [&] { state->cancel = true; });
    connect(&timer, &QTimer::timeout, &loop, [&] {
        if (dialog.wasCanceled()) state->cancel = true;  // also Escape, or closing the dialog
        // After a cancel the label is no longer refreshed, but the loop keeps polling until the
        // worker stops.
        if (!state->cancel) refresh();
        // The loop quits only when the worker has published its result; cancelling alone never
        // ends it.
        if (state->finished) loop.quit();
    });
    timer.start(100);
    loop.exec();
    timer.stop();
    // The worker has already set finished, so this join waits only for the thread itself to exit.
    worker.join();
    dialog.hide();

    path = state->path;
    error = state->error;
    return state->ok;
}

// On a failed launch, the download is deleted and reported. On success, the services are stopped
// and the process ends through Exit; if a stop fails, the services are restored and the failure is
// reported instead of exiting.
void TForm2::InstallerLaunched(bool success, const std::string& error) {
    if (!success) {
        // The services were never touched. No installer will use the download now.
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(FUpdateSetup.Folder) / update::kDownloadFileName, ignored);
        ShowInstallFailure(Text(WindowText::InstallerNotStarted, Q(error)));
        return;
    }
    try {
        StopServersForUpdate();
    } catch (const std::exception& e) {
        // The installer runs and waits for this program: the message says so, and whether
        // every service that ran is running again.
        const bool restored = RestoreServersAfterFailedUpdate();
        ShowInstallFailure(Text(restored ? WindowText::UpdateStopFailed : WindowText::UpdateStopFailedNotAll,
                                QString::fromUtf8(e.what())));
        return;
    }
    // Pending events get one pass before Exit, which by default ends the process without running
    // destructors.
    QCoreApplication::processEvents();
    FUpdateSetup.Exit(0);
}

// Records which services were running; RestoreServersAfterFailedUpdate restarts only those. Both
// stops are tried even if the first one throws.
void TForm2::StopServersForUpdate() {
    FUpdateFTPWasActive = IsActive(FFTPService);
    FUpdateSFTPWasActive = IsActive(FSSHService);
    // Every failure is logged; one that leaves a service running is raised at the end so
    // the caller restores the other service instead of ending the process.
    std::string failed;
    if (FUpdateFTPWasActive) {
        // Deactivating the engine asks every client connection to disconnect under its
        // connection-list lock before the listener goes.
        LogFTP(QStringLiteral("UPDATE: stopping FTP server (disconnecting active sessions)"));
        try {
            FFTPService.Deactivate();
            LogFTP(QStringLiteral("UPDATE: FTP server stopped"));
        } catch (const std::exception& e) {
            LogFTP(QStringLiteral("UPDATE: FTP stop failed: ") + QString::fromUtf8(e.what()));
            failed += std::string("FTP: ") + e.what();
        }
    }
    if (FUpdateSFTPWasActive) {
        LogSFTP(QStringLiteral("UPDATE: stopping SFTP server"));
        try {
            FSSHService.Deactivate();
            LogSFTP(QStringLiteral("UPDATE: SFTP server stopped"));
        } catch (const std::exception& e) {
            LogSFTP(QStringLiteral("UPDATE: SFTP stop failed: ") + QString::fromUtf8(e.what()));
            // Both failures give a message such as "FTP: x; SFTP: y".
            failed += (failed.empty() ? "" : "; ") + std::string("SFTP: ") + e.what();
        }
    }
    QCoreApplication::processEvents();
    if (!failed.empty()) throw std::runtime_error(failed);
}

// Returns true only when no restart threw; a service that did not run before, or that is still
// running, is skipped and counts as restored.
bool TForm2::RestoreServersAfterFailedUpdate() {
    QString errors;
    // Binds each service's control, restart hook, widgets and log method, so one loop handles FTP
    // and SFTP alike.
    struct Service {
        const ServiceControl& control;
        const ServiceRestart& restart;
        bool was_active;
        const char* name;
        QLabel* status;
        QLineEdit* port;
        QPushButton *start, *stop;
        void (TForm2::*log)(const QString&);
    };
    const Service services[] = {
        {FFTPService, FFTPRestart, FUpdateFTPWasActive, "FTP", lblFTPStatus, edtFTPPort, btnFTPStart, btnFTPStop,
         &TForm2::LogFTP},
        {FSSHService, FSSHRestart, FUpdateSFTPWasActive, "SFTP", lblSFTPStatus, edtSFTPPort, btnSFTPStart, btnSFTPStop,
         &TForm2::LogSFTP},
    };
    for (const Service& s : services) {
        if (!s.was_active || IsActive(s.control)) continue;
        const QString name = QString::fromLatin1(s.name);
        try {
            // A missing Activate hook is treated as a failed restart, so it is reported like any
            // other error.
            if (!s.restart.Activate) throw std::runtime_error("the service cannot be started here");
            s.restart.Activate();
            (this->*s.log)(QStringLiteral("UPDATE: %1 server restored (installer did not start)").arg(name));
            // The running text shows the port field's current text, matching what the Start
            // buttons display.
            s.status->setText(Format(kRunningKey, {s.port->text().toStdString()}));
            s.start->setEnabled(false);
            s.stop->setEnabled(true);
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what());
            if (!errors.isEmpty()) errors += QLatin1Char('\n');
            errors += name + QStringLiteral(": ") + text;
            (this->*s.log)(QStringLiteral("UPDATE: %1 restore failed: ").arg(name) + text);
            s.status->setText(LocalisedText(kStartFailedKey));
        }
    }
    // Repaints the themed buttons after their enabled states changed.
    ui::TTheme::RefreshButtons(this);
    if (!errors.isEmpty()) NotifyUser(errors);
    return errors.isEmpty();
}

// FormCreate calls this last; any non-empty text left by an earlier update run is shown to the
// operator.
void TForm2::CheckUpdateErrorMarker() {
    const std::string text = update::TakeUpdateErrorMarker(FUpdateSetup.Folder);
    if (!text.empty()) NotifyUser(Q(text));
}

}  // namespace quay::app
