// The installer's run: wait, end by force, atomic replacement checked against the
// server's digest, restart as the invoking user.
#include "updater/installer.h"

#include <chrono>
#include <thread>

#include "platform/limits.h"
#include "platform/process.h"
#include "updater/installer_os.h"

namespace quay::updater {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

InstallerSettings DefaultInstallerSettings() {
    return {limits::kInstallerWaitMs, limits::kInstallerWaitStepMs, limits::kInstallerKillPauseMs};
}

bool SameDigest(const std::string& computed_hex, const std::string& expected_hex) {
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    return lower(computed_hex) == lower(expected_hex);
}

int RunInstaller(const std::vector<std::string>& args, const InstallerSettings& settings, std::ostream& err) {
    if (args.size() < 2) return kExitUsage;
    const std::string& target = args[0];
    const std::string& source = args[1];
    const std::string restart = args.size() > 2 ? args[2] : std::string();
    const std::string digest = args.size() > 3 ? args[3] : std::string();

    const Invoker invoker = FindInvoker();
    // Tells the launcher that the installer runs.
    platform::ConfirmStarted("quayupdater running\n");

    // SECURITY: only the invoking user's processes are waited for and ended; another
    // user's program that happens to share the name is left alone.
    const std::string name = FileNameOf(target);
    int waited = 0;
    while (!platform::FindProcessesByName(name, invoker.user).empty() && waited < settings.wait_ms) {
        SleepMs(settings.wait_step_ms);
        waited += settings.wait_step_ms;
    }
    auto left = platform::FindProcessesByName(name, invoker.user);
    if (!left.empty()) {
        platform::KillProcesses(left);
        SleepMs(settings.kill_pause_ms);
    }

    std::string reason;
    int code = ReplaceTarget(source, target, digest, reason);
    if (code == 0) {
        RemoveSource(source);
        if (!restart.empty()) Restart(restart, FolderOf(target), invoker);
        return kExitReplaced;
    }
    const std::string text =
        "Cannot replace " + target + " (" + (reason.empty() ? "error " + std::to_string(code) : reason) + ")";
    err << text << std::endl;
    ReportFailure(text, invoker);
    // The old server is still in place: bring it back.
    if (!restart.empty()) Restart(restart, FolderOf(target), invoker);
    return kExitCopyFailed;
}

}  // namespace quay::updater
