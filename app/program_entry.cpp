// Program entry of quayserver.
#include "app/program_entry.h"

#include "app/accounts_dialog/manage_accounts_form.h"
#include "app/main_window.h"
#include "platform/day_log.h"
#include "platform/single_instance.h"
#include "store/app_settings.h"

#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <optional>

namespace quay::app {

// The text comes from AlreadyRunningText as a std::string and QString::fromStdString reads it as
// UTF-8.
QString AlreadyRunningMessage() { return QString::fromStdString(AlreadyRunningText()); }

bool IsInteractiveStart(const QStringList& args) {
    // The switch is compared without regard to case, so "--LOGIN" also opens the window, while
    // "--login" together with any other argument counts as a command-line start.
    return args.isEmpty() ||
           (args.size() == 1 && args.first().compare(QLatin1String(store::kLoginSwitch), Qt::CaseInsensitive) == 0);
}

int RunProgram(const QStringList& args, ProgramHooks hooks) {
    // This one flag picks where messages go and whether the single-instance lock is taken at all.
    const bool cli = !IsInteractiveStart(args);
    if (!hooks.ShowMessage) {
        hooks.ShowMessage = [cli](const QString& text) {
            // Command-line starts are unattended: no box may wait for a click.
            if (cli) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            else QMessageBox::information(nullptr, QApplication::applicationName(), text);
        };
    }
    if (!hooks.RunLoop) hooks.RunLoop = [] { return QApplication::exec(); };

    // The lock sits in an optional so that a command-line start takes none and can run beside an
    // open window; a taken lock lives until RunProgram returns, which is after the loop ends.
    std::optional<platform::SingleInstanceLock> instance;
    if (!cli) instance.emplace(kSingleInstanceName);
    // The name is set before any message is shown, because the default ShowMessage reads it for
    // the box title when it is called.
    QApplication::setApplicationName(QStringLiteral("FTP Server"));
    if (instance && instance->AnotherInstanceRunning()) {
        hooks.ShowMessage(AlreadyRunningMessage());
        return 0;
    }
    try {
        auto window = std::make_unique<TForm2>(args);
        window->show();
        // The account manager exists, hidden, once the loop runs; a language switch
        // relabels it like any open one. Freed before the window that owns it.
        auto accounts = std::make_unique<TManageAccountsForm>(window.get());
        return hooks.RunLoop();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // The failure is logged before the message, so the record exists even while a box is still
        // waiting for a click.
        platform::WriteLogFile("FTP", "start-up failed: " + text.toStdString());
        hooks.ShowMessage(text);
        return 1;
    }
}

namespace {
// The function is noexcept, so the catch-all below must swallow everything: an exception leaving
// it would call std::terminate.
void ReportUnhandled(const QString& message) noexcept {
    try {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Only the first TForm2 among the top-level widgets is told. With none, for example
            // before the window exists, the message goes to the FTP day log instead.
            if (auto* form = qobject_cast<TForm2*>(top)) {
                form->ReportError(QStringLiteral("unhandled error"), message, true);
                return;
            }
        }
        platform::WriteLogFile("FTP", "unhandled error: " + message.toStdString());
    } catch (...) {
        // Nothing is left to report with.
    }
}
}  // namespace

bool QuayApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportUnhandled(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportUnhandled(QStringLiteral("unknown error"));
    }
    // Reached only after an exception. The event counts as not handled and the loop goes on.
    return false;
}

}  // namespace quay::app
