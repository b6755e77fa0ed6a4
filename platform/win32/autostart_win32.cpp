// Start at log-on: a value of the current user's Run key, holding the quoted command line.
#include "platform/autostart.h"

#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/win32/win_text.h"

namespace quay::platform {

namespace {

// A key under HKEY_CURRENT_USER whose values are command lines that Windows starts at log-on.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

std::string AutostartEntryPath(const std::string& name) {
    // This is text for messages only. An empty name yields the key path with a trailing backslash,
    // which the error messages below use to name the key itself.
    return "HKEY_CURRENT_USER\\" + win::Utf8(kRunKey) + "\\" + name;
}

void SetAutostartEntry(const std::string& name, const std::string& program, const std::vector<std::string>& args) {
    const std::wstring value = win::Wide(WindowsCommandLine(program, args));
    HKEY key = nullptr;
    // RegCreateKeyEx also creates the Run key if it is missing.
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) win::ThrowError("cannot open " + AutostartEntryPath(""), static_cast<DWORD>(rc));
    // The byte count includes the terminating null, as REG_SZ data needs: 10 characters are
    // written as 22 bytes.
    rc = ::RegSetValueExW(key, win::Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    // The key is closed before the result is checked, so a failed write does not leave it open.
    if (rc != ERROR_SUCCESS) win::ThrowError("cannot write " + AutostartEntryPath(name), static_cast<DWORD>(rc));
}

void RemoveAutostartEntry(const std::string& name) {
    HKEY key = nullptr;
    LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // A missing Run key means there is no entry to remove.
    if (rc == ERROR_FILE_NOT_FOUND) return;
    if (rc != ERROR_SUCCESS) win::ThrowError("cannot open " + AutostartEntryPath(""), static_cast<DWORD>(rc));
    rc = ::RegDeleteValueW(key, win::Wide(name).c_str());
    ::RegCloseKey(key);
    // An absent value also counts as success, so removing twice is harmless.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        win::ThrowError("cannot remove " + AutostartEntryPath(name), static_cast<DWORD>(rc));
}

}  // namespace quay::platform
