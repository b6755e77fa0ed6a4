// System-account logons on Windows: a network logon with the name, domain and password,
// which checks the password without loading the user's profile.
#include <windows.h>

#include "platform/win32/win_text.h"
#include "store/os_logon.h"

namespace quay::store {

bool SystemAccountLogon(const std::string& user, const std::string& domain, const std::string& password) {
    if (user.empty()) return false;
    HANDLE token = nullptr;
    const std::wstring wdomain = platform::win::Wide(domain);
    const BOOL ok =
        ::LogonUserW(platform::win::Wide(user).c_str(), domain.empty() ? nullptr : wdomain.c_str(),
                     platform::win::Wide(password).c_str(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token);
    if (ok && token) ::CloseHandle(token);
    return ok != 0;
}

}  // namespace quay::store
