// quayserver with a scripted operator, for the end-to-end update test. It runs the real
// program entry and window; the operator presses Check for updates once the window is
// up (when $QUAY_E2E_CHECK is set), answers Yes to a question and OK to a message, and
// writes what it saw to $QUAY_E2E_REPORT, one line each.
#include <unistd.h>

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/main_window.h"
#include "app/program_entry.h"
#include "platform/version.h"

namespace {

void Report(const QString& line) {
    if (const char* path = std::getenv("QUAY_E2E_REPORT"))
        std::ofstream(path, std::ios::app) << line.toStdString() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    quay::app::TQuayApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    Report(QStringLiteral("started %1 pid %2")
               .arg(QString::fromStdString(quay::platform::ToString(quay::platform::ProgramVersion())))
               .arg(::getpid()));

    bool checked = !std::getenv("QUAY_E2E_CHECK");
    bool progress_seen = false;
    QTimer operator_hand;
    QObject::connect(&operator_hand, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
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
                Report(QStringLiteral("progress ") + progress->labelText().replace(QLatin1Char('\n'), QLatin1Char(' ')));
            }
            auto* form = qobject_cast<quay::app::TForm2*>(top);
            if (form && !checked) {
                checked = true;
                form->btnCheckUpdate->click();
            }
        }
    });
    operator_hand.start(20);
    return quay::app::RunProgram(args);
}
