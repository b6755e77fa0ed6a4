// System-account logons on Windows: a network logon of the account, as the system checks it.
#include "store/os_logon.h"

#include <windows.h>

#include "platform/win32/win_text.h"

namespace quay::store {

bool SystemAccountLogon(const std::string& user, const std::string& domain, const std::string& password) {
    using platform::win::Wide;
    HANDLE token = nullptr;
    const std::wstring d = Wide(domain);
    // A network logon only checks the password; the token is not used and closed at once.
    if (!::LogonUserW(Wide(user).c_str(), d.empty() ? nullptr : d.c_str(), Wide(password).c_str(),
                      LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token))
        return false;
    ::CloseHandle(token);
    return true;
}

}  // namespace quay::store
