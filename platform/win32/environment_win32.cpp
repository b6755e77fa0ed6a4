// Environment variables on Windows, through the C runtime's wide calls so that both the
// runtime's copy (getenv) and the system's (child processes) change together.
#include "platform/environment.h"

#include "platform/error.h"
#include "platform/win32/win_text.h"

#include <cstdlib>

namespace quay::platform {

std::optional<std::string> GetEnv(const std::string& name) {
    const wchar_t* v = ::_wgetenv(win::Wide(name).c_str());
    if (!v) return std::nullopt;
    return win::Utf8(v);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    // An empty value removes the variable on Windows; there is no empty variable there.
    if (::_wputenv_s(win::Wide(name).c_str(), value ? win::Wide(*value).c_str() : L"") != 0)
        throw PlatformError("cannot set " + name);
}

}  // namespace quay::platform
