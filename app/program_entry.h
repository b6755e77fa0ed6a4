// The program entry of quayserver: single instance, main window, message loop.
#pragma once

#include "app/core/headless.h"

#include <QApplication>
#include <QString>
#include <QStringList>

#include <functional>

namespace quay::app {

// The fixed two-line text shown when a second copy is started without arguments.
QString AlreadyRunningMessage();

// What the entry shows and runs; tests replace both.
struct ProgramHooks {
    std::function<void(const QString&)> ShowMessage;  // a message box by default
    std::function<int()> RunLoop;                     // QApplication::exec() by default
};

// True when `args` ask for the interactive window: none, or the log-on entry's "--login".
bool IsInteractiveStart(const QStringList& args);

// Everything after the application object exists: the single-instance check (only
// for an interactive start), the main window, the loop. Returns the process exit code; an
// error escaping the start-up or the loop is reported and gives exit code 1.
int RunProgram(const QStringList& args, ProgramHooks hooks = {});

// An application object that reports exceptions escaping an event handler instead of
// letting them end the program with both services running.
class QuayApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quay::app
