// Single-instance lock: a named mutex. The name's "Local\" prefix keeps it per logon
// session; the system removes it when its last holder ends, even after a crash.
#include "platform/single_instance.h"

#include "platform/win32/win_text.h"

namespace quay::platform {

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    std::string object = name;
    std::erase(object, '\0');
    // A kernel object name holds no '\' after its namespace prefix.
    const auto cut = object.find('\\');
    if (cut != std::string::npos) {
        for (std::size_t i = cut + 1; i < object.size(); ++i)
            if (object[i] == '\\') object[i] = '_';
    }
    if (object.empty()) object = "Local\\quay-instance";
    ::SetLastError(ERROR_SUCCESS);
    HANDLE h = ::CreateMutexW(nullptr, FALSE, win::Wide(object).c_str());
    const DWORD e = ::GetLastError();
    if (h == nullptr) {
        // Another program made an object of this name that we may not open: someone holds
        // the name, so count it as running.
        other_running_ = e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE;
        return;
    }
    handle_ = h;
    other_running_ = e == ERROR_ALREADY_EXISTS;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace quay::platform
