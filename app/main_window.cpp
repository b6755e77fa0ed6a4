// TForm2: construction with the start-up steps the window needs, error guarding and the
// orderly stop of both services when the window closes or is destroyed.
#include "app/main_window.h"

#include "ftp/server.h"
#include "ftp/vfs/file_handlers.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/file_storage.h"

#include "app/core/app_info.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "store/app_settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace quay::app {

TForm2::TForm2(const QStringList& args, QWidget* parent) : QWidget(parent), FArgs(args) {
    TerminateApplication = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
    CreateControls();
    CreateVaultControls();
    CreateEngines();
    ConnectControls();
    ConnectSettingsControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TForm2::~TForm2() { FormDestroy(); }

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
            QMetaObject::invokeMethod(
                this, [this, message] { NotifyUser(message); }, Qt::QueuedConnection);
        else NotifyUser(message);
    } catch (...) {
        // Reporting must not fail in turn; the error is already in the day file if possible.
    }
}

void TForm2::RunOnUIThread(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this, [this, work = std::move(work)] { Guarded(QStringLiteral("queued work"), work); }, Qt::QueuedConnection);
}

void TForm2::StopServices(bool wait) {
    // FTP first, then SSH: an error stopping FTP skips the rest of the FTP step only.
    for (ServiceControl* service : {&FFTPService, &FSSHService}) {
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
