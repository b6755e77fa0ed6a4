// quayserver: the windowed FTP/SFTP server.
#include "app/cli_terminal.h"
#include "app/core/console.h"
#include "app/core/headless.h"
#include "app/program_entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    quay::app::KeepSecretsOutOfCoreFiles();
    // Without a display the window is never seen: a start without arguments serves from the
    // terminal without Qt, and Qt gets the offscreen platform, which needs none.
    const bool no_display = quay::app::NoDisplayAvailable();
    if (argc == 1 && no_display) return quay::app::RunTerminalMode();
    // The log-on entry without a display: nobody could answer the window, so the services the
    // operator left running start as an unattended start would (with a handed password).
    if (no_display && argc == 2 && quay::app::IsLoginArgument(argv[1]))
        return quay::app::RunHeadless(quay::platform::ProgramArguments(argc, argv));
    if (no_display) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Software OpenGL keeps the window working on machines without a usable GPU driver.
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    quay::app::QuayApplication app(argc, argv);
    quay::app::QuitOnTerminationSignals();
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return quay::app::RunProgram(args);
}
