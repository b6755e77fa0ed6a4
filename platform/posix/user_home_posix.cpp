// Per-user base folders on POSIX. Relative XDG values are ignored, as the XDG base
// directory rules require, so no file ever lands relative to the current directory.
#include "platform/posix/user_home.h"

#include "platform/data_folder.h"
#include "platform/fs.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace quay::platform {

namespace {
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v == '/') ? std::string(v) : std::string();
}
std::string Strip(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
}  // namespace

std::string UserHome() {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
    }
    return Strip(home);
}

std::string UserConfigHome() {
    const std::string x = AbsoluteEnv("XDG_CONFIG_HOME");
    if (!x.empty()) return Strip(x);
    const std::string home = UserHome();
    return home.empty() ? std::string() : home + "/.config";
}

std::string UserDataHome() {
    const std::string x = AbsoluteEnv("XDG_DATA_HOME");
    if (!x.empty()) return Strip(x);
    const std::string home = UserHome();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string UserRuntimeDir() {
    const std::string x = AbsoluteEnv("XDG_RUNTIME_DIR");
    return x.empty() ? Strip(TempFolder()) : Strip(x);
}

std::string FallbackDataFolder() {
    std::string base = UserDataHome();
    // Without any home the last absolute place left is the temp folder, per user.
    if (base.empty()) base = TempFolder() + "quay-" + std::to_string(::geteuid());
    return base + "/Morvane/FTP Server/";
}

}  // namespace quay::platform
