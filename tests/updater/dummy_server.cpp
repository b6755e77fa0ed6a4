// Stand-in for the server in the installer's tests. Without arguments (a restart) it
// reports its version and working folder to $QUAY_DUMMY_REPORT; "--run-ms N" ends after
// N ms; "--forever" ignores SIGTERM and runs until killed (two minutes at most).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc == 1) {
        const char* report = std::getenv("QUAY_DUMMY_REPORT");
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd)) return 1;
        std::ofstream(report ? report : "restarted.txt")
            << "version " << DUMMY_VERSION << " cwd " << cwd << " uid " << getuid() << "\n";
        return 0;
    }
    std::string mode = argv[1];
    if (mode == "--run-ms" && argc > 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "--forever") {
        signal(SIGTERM, SIG_IGN);
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    return 3;
}
