// quayupdater: replaces the server's executable and restarts it.
// Usage: quayupdater TARGET SOURCE [RESTART [SHA256]]
#include <cstdlib>
#include <iostream>

#include "platform/process.h"
#include "updater/installer.h"

int main(int argc, char** argv) {
    quay::platform::PrepareHelperProcess();
    const std::vector<std::string> args = quay::platform::ProgramArguments(argc, argv);
    auto settings = quay::updater::DefaultInstallerSettings();
    // A shorter wait for the tests; it can only shorten it, and the elevation helper
    // clears the environment anyway.
    if (const char* s = std::getenv("QUAY_UPDATER_WAIT_MS")) {
        int ms = std::atoi(s);
        if (ms >= 0 && ms < settings.wait_ms) settings.wait_ms = ms;
    }
    return quay::updater::RunInstaller(args, settings, std::cerr);
}
