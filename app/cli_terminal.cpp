// SIGINT and SIGTERM for the window's event loop.
#include "app/cli_terminal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>
#include <csignal>

namespace quay::app {

namespace {

// Self-pipe: the signal handler writes to the write end, and the event loop watches the read end.
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    // The handler does only a single write, and quitting is left to the notifier on the event
    // loop.
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

void QuitOnTerminationSignals() {
    // A second call, or a failed pipe, returns without installing the handlers.
    if (g_signal_pipe[0] >= 0 || ::pipe(g_signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

}  // namespace quay::app
