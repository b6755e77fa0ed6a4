// quayserver: the windowed FTP/SFTP server.
#include "app/cli_terminal.h"
#include "app/program_entry.h"

#include <sys/resource.h>

int main(int argc, char** argv) {
    // The master password lives in this process's memory: no core file may carry it to disk.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Without a display the window is never seen: Qt gets the offscreen platform, which
    // needs none, and a start without arguments serves from the terminal instead.
    const bool no_display = quay::app::NoDisplayAvailable();
    const bool terminal = argc == 1 && no_display;
    if (no_display) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Software OpenGL keeps the window working on machines without a usable GPU driver.
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    quay::app::QuayApplication app(argc, argv);
    if (terminal) return quay::app::RunTerminalMode();
    quay::app::QuitOnTerminationSignals();
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return quay::app::RunProgram(args);
}
