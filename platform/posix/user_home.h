// Per-user base folders on POSIX (home, XDG config/data/runtime), shared by the posix sources.
#pragma once

#include <string>

namespace quay::platform {

std::string UserHome();        // $HOME, else the password database; empty when unknown
std::string UserConfigHome();  // $XDG_CONFIG_HOME when absolute, else ~/.config
std::string UserDataHome();    // $XDG_DATA_HOME when absolute, else ~/.local/share
std::string UserRuntimeDir();  // $XDG_RUNTIME_DIR when absolute, else the temp folder

}  // namespace quay::platform
