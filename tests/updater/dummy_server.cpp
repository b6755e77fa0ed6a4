// Stand-in for the server in the installer's tests. Without arguments (a restart) it
// reports its version and working folder to $QUAY_DUMMY_REPORT; "--run-ms N" ends after
// N ms; "--forever" ignores SIGTERM and runs until killed (two minutes at most).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc == 1) {
        const char* report = std::getenv("QUAY_DUMMY_REPORT");
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        if (ec) return 1;
        std::ofstream(report ? report : "restarted.txt")
            << "version " << DUMMY_VERSION << " cwd " << cwd << " uid " << quay::platform::CurrentUserId() << "\n";
        return 0;
    }
    std::string mode = argv[1];
    if (mode == "--run-ms" && argc > 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "--forever") {
        std::signal(SIGTERM, SIG_IGN);
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    return 3;
}
