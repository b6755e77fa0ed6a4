// Manifest check and installer launch on worker threads, results through the
// caller's dispatcher; the local build number and the vendor address.
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/limits.h"
#include "platform/process.h"
#include "platform/version.h"
#include "update/http_get.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

// This throws on the caller's thread, before any worker starts.
void RequireDispatcher(const UpdateDispatcher& dispatcher, const char* call) {
    if (!dispatcher) throw std::invalid_argument(std::string(call) + ": no dispatcher");
}

}  // namespace

// Gives -1 when the running executable cannot be found, when the comparison fails (for example, a
// missing exe_path), or when exe_path is another file. equivalent compares file identity, so
// different spellings of the same path match.
std::int32_t GetLocalRelease(const std::string& exe_path) {
    std::string self;
    try {
        self = platform::ExecutablePath();
    } catch (const platform::PlatformError&) {
        return -1;
    }
    std::error_code ec;
    if (!std::filesystem::equivalent(exe_path, self, ec) || ec) return -1;
    // Only the low 16 bits of build are kept: build 0x12345 gives 0x2345 = 9029.
    return static_cast<std::int32_t>(platform::ProgramVersion().build & 0xFFFF);
}

std::string UpdateManifestAddress() {
    const char* over = std::getenv(kManifestAddressVariable);
    // An empty variable counts as unset.
    return over && *over ? over : kDefaultManifestAddress;
}

TUpdateInfo CheckManifest(const std::string& address, std::int32_t local_release) {
    std::string body;
    bool too_large = false;
    HttpGetRequest request;
    request.url = address;
    request.connect_timeout_ms = limits::kUpdateConnectTimeoutMs;
    // The total limit is connect time plus response time. The stall limit is the response time
    // alone.
    request.total_timeout_ms = limits::kUpdateConnectTimeoutMs + limits::kUpdateCheckResponseTimeoutMs;
    request.stall_timeout_ms = limits::kUpdateCheckResponseTimeoutMs;
    HttpGetResult got = HttpGet(request, [&](std::string_view chunk) {
        // SECURITY: the manifest is small; a larger answer is refused, not buffered.
        if (body.size() + chunk.size() > limits::kUpdateManifestMaxBytes) {
            // Returning false makes HttpGet stop. Since a stop leaves got.error empty, the
            // too_large branch below supplies the message.
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    });
    TUpdateInfo info;
    // The order matters: oversize first, then a transport error, then status 0 (no HTTP answer at
    // all), then a non-200 status. Only a 200 body is parsed.
    if (too_large) {
        info.Error = "manifest larger than " + std::to_string(limits::kUpdateManifestMaxBytes) + " bytes";
    } else if (!got.error.empty()) {
        info.Error = got.error;
    } else if (got.status == 0) {
        info.Error = "no response";
    } else if (got.status != 200) {
        info.Error = "HTTP " + std::to_string(got.status);
    } else {
        info = ParseManifest(body, local_release);
    }
    return info;
}

void UpdateCheckAsync(const std::string& address, std::int32_t local_release, const UpdateDispatcher& dispatcher,
                      TUpdateCallback callback) {
    RequireDispatcher(dispatcher, "UpdateCheckAsync");
    // Everything is captured by value, so the caller's objects may go away before the detached
    // thread finishes.
    std::thread([address, local_release, dispatcher, callback = std::move(callback)] {
        TUpdateInfo info = CheckManifest(address, local_release);
        // The callback runs only inside the task handed to dispatcher, with its own copy of info.
        dispatcher([callback, info] { callback(info); });
    }).detach();
}

std::vector<std::string> InstallerArguments(const std::string& running_exe, const std::string& download,
                                            const std::string& sha256) {
    // The running executable appears twice: once as the target and once as the program to restart.
    return {running_exe, download, running_exe, sha256};
}

void UpdateLaunchProgramAsync(const std::string& program, const std::vector<std::string>& args,
                              const std::string& working_dir, const UpdateDispatcher& dispatcher,
                              TUpdateLaunchDone done, LaunchOptions options) {
    RequireDispatcher(dispatcher, "UpdateLaunchProgramAsync");
    // An empty helper becomes the platform's default.
    if (options.ElevationHelper.empty()) options.ElevationHelper = platform::kElevationHelper;
    std::thread([program, args, working_dir, options, dispatcher, done = std::move(done)] {
        platform::LaunchOutcome outcome;
        try {
            outcome = platform::RunAs(program, args, working_dir, limits::kInstallerConfirmTimeoutMs,
                                      options.ElevationHelper, options.AlwaysElevate);
        } catch (const std::exception& e) {
            // An exception escaping a thread's function calls std::terminate, so it is turned into
            // a failed outcome.
            outcome = {false, e.what()};
        }
        dispatcher([done, outcome] { done(outcome.started, outcome.error); });
    }).detach();
}

}  // namespace quay::update
