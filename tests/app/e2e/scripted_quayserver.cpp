// quayserver with a scripted operator, for the end-to-end update test. It runs the real
// program entry and window; the operator types $QUAY_E2E_PASSWORD into a password
// dialog, answers Yes to a question and OK to a message, reports once both services run,
// presses Check for updates once the file $QUAY_E2E_CHECK exists, and writes what it saw
// to $QUAY_E2E_REPORT, one line each.
#include <unistd.h>

#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/main_window.h"
#include "app/password_dialog.h"
#include "app/program_entry.h"
#include "platform/version.h"

namespace {

void Report(const QString& line) {
    if (const char* path = std::getenv("QUAY_E2E_REPORT"))
        std::ofstream(path, std::ios::app) << line.toStdString() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    quay::app::QuayApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    Report(QStringLiteral("started %1 pid %2")
               .arg(QString::fromStdString(quay::platform::ToString(quay::platform::ProgramVersion())))
               .arg(::getpid()));

    const char* go = std::getenv("QUAY_E2E_CHECK");
    bool checked = !go, running_seen = false, progress_seen = false;
    QTimer operator_hand;
    QObject::connect(&operator_hand, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            if (auto* dialog = qobject_cast<quay::app::PasswordDialog*>(top)) {
                Report(QStringLiteral("password ") + dialog->windowTitle());
                dialog->edtPassword->setText(QString::fromUtf8(std::getenv("QUAY_E2E_PASSWORD")));
                dialog->btnOK->click();
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(top)) {
                Report(QStringLiteral("message ") + box->text());
                QAbstractButton* answer = box->button(QMessageBox::Yes);
                if (!answer) answer = box->button(QMessageBox::Ok);
                if (answer) answer->click();
                return;
            }
            auto* progress = qobject_cast<QProgressDialog*>(top);
            if (progress && !progress_seen && progress->labelText().contains(QLatin1Char('%'))) {
                progress_seen = true;
                Report(QStringLiteral("progress ") +
                       progress->labelText().replace(QLatin1Char('\n'), QLatin1Char(' ')));
            }
            auto* form = qobject_cast<quay::app::TForm2*>(top);
            if (!form) continue;
            QString running = QString::fromUtf8(quay::ui::LangText(11));  // "Running (port %s)"
            running.truncate(running.indexOf(QLatin1String("%s")));
            if (!running_seen && form->lblFTPStatus->text().startsWith(running) &&
                form->lblSFTPStatus->text().startsWith(running)) {
                running_seen = true;
                Report(QStringLiteral("running ") + form->lblFTPStatus->text() + QStringLiteral(", ") +
                       form->lblSFTPStatus->text());
            }
            if (!checked && QFileInfo::exists(QString::fromUtf8(go))) {
                checked = true;
                form->btnCheckUpdate->click();
            }
        }
    });
    operator_hand.start(20);
    return quay::app::RunProgram(args);
}
