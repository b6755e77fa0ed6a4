// TForm2: construction with the start-up steps the window needs, error guarding and the
// orderly stop of both services when the window closes or is destroyed.
#include "app/main_window.h"

#include "app/app_info.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "store/app_settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace quay::app {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TForm2::TForm2(const QStringList& args, QWidget* parent) : QWidget(parent), FArgs(args) {
    CreateControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TForm2::~TForm2() { FormDestroy(); }

void TForm2::FormCreate() {
    ReadLanguage();
    const QString version = Q(GetAppVersion());
    setWindowTitle(LocalisedText(0) + QLatin1Char(' ') + version);
    lblCopyright->setText(QStringLiteral("Quay SFTP server ") + version);

    // The data folder and "etc/" must exist; a failure here ends the start.
    const std::string data_folder = platform::DataFolder();
    platform::ForceDirectories(data_folder + "etc");
    auto& settings = store::AppSettings();
    settings.SetIniPath(data_folder + "etc/settings.ini");

    FRootDirectory = Q(GetDefaultRoot());
    try {
        platform::ForceDirectories(FRootDirectory.toStdString());
    } catch (const std::exception&) {
        // The operator can still pick another folder; starting the service reports it.
    }
    edtFTPRoot->setText(FRootDirectory);
    edtFTPPort->setText(QString::number(settings.GetFTPPort()));

    platform::ForceDirectories(data_folder + "etc/ftp");

    FSFTPRootDirectory = Q(GetDefaultRoot());
    edtSFTPRoot->setText(FSFTPRootDirectory);
    edtSFTPPort->setText(QString::number(settings.GetSFTPPort()));

    FSFTPStoragePath = Q(data_folder + "etc/sftp/");
    try {
        platform::ForceDirectories(FSFTPStoragePath.toStdString());
    } catch (const std::exception&) {
        // Best effort: the SFTP store reports a missing folder when it is used.
    }

    edtSetFTPPort->setText(QString::number(settings.GetFTPPort()));
    edtSetSFTPPort->setText(QString::number(settings.GetSFTPPort()));
    chkAutoStartBoot->setChecked(settings.GetAutoStartOnBoot());
    chkAutoStartServices->setChecked(settings.GetAutoStartServices());

    lblFTPStatus->setText(LocalisedText(10));
    lblSFTPStatus->setText(LocalisedText(10));

    ApplyThemeAndLanguage();

    // The update check and the marker of an earlier update run end the creation.
    InitUpdateWorkflow();
    StartUpdateCheck(false);
    CheckUpdateErrorMarker();
}

bool TForm2::Guarded(const QString& where, const std::function<void()>& work) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        ReportError(where, QString::fromUtf8(e.what()));
    } catch (...) {
        ReportError(where, QStringLiteral("unknown error"));
    }
    return false;
}

void TForm2::ReportError(const QString& where, const QString& message, bool queued) noexcept {
    try {
        LogFTP(where + QStringLiteral(": ") + message);
        if (queued)
            QMetaObject::invokeMethod(this, [this, message] { NotifyUser(message); }, Qt::QueuedConnection);
        else
            NotifyUser(message);
    } catch (...) {
        // Reporting must not fail in turn; the error is already in the day file if possible.
    }
}

void TForm2::RunOnUIThread(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this, [this, work = std::move(work)] { Guarded(QStringLiteral("queued work"), work); },
        Qt::QueuedConnection);
}

void TForm2::StopServices(bool wait) {
    // FTP first, then SSH: an error stopping FTP skips the rest of the FTP step only.
    for (TServiceControl* service : {&FFTPService, &FSSHService}) {
        try {
            if (service->IsActive && service->IsActive()) {
                if (service->Deactivate) service->Deactivate();
                if (wait) {
                    QThread::msleep(100);
                    QCoreApplication::processEvents();
                }
            }
        } catch (...) {
            // Closing goes on regardless: the process is about to end.
        }
    }
}

void TForm2::FormClose() {
    QCoreApplication::processEvents();
    StopServices(true);
}

void TForm2::FormDestroy() { StopServices(false); }

void TForm2::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

}  // namespace quay::app
