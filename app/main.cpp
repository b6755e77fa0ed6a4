// quayserver: the windowed FTP/SFTP server.
#include "app/program_entry.h"

int main(int argc, char** argv) {
    // Software OpenGL keeps the window working on machines without a usable GPU driver.
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    quay::app::TQuayApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return quay::app::RunProgram(args);
}
