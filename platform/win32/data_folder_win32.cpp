// The fallback data folder on Windows: "Morvane\FTP Server" under the machine's shared
// application-data folder (%ProgramData%), so every account of the machine finds the same
// settings and stores when the program's own folder is not writable.
#include "platform/data_folder.h"

#include "platform/fs.h"
#include "platform/win32/win_text.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace quay::platform {

std::string FallbackDataFolder() {
    std::string base;
    if (const DWORD n = ::GetEnvironmentVariableW(L"ProgramData", nullptr, 0); n > 1) {
        std::wstring v(n, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(L"ProgramData", v.data(), n);
        if (got > 0 && got < n) base = win::Utf8(std::wstring_view(v.data(), got));
    }
    // Only an absolute drive or UNC path counts; a relative value would land in the
    // current folder.
    const bool absolute = base.size() >= 3 && ((base[1] == ':' && (base[2] == '\\' || base[2] == '/')) ||
                                               (base[0] == '\\' && base[1] == '\\'));
    if (!absolute) {
        base.clear();
        wchar_t* path = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
            base = win::Utf8(path);
        ::CoTaskMemFree(path);
    }
    if (base.empty()) base = TempFolder();
    return IncludeTrailingDelimiter(base) + "Morvane\\FTP Server\\";
}

}  // namespace quay::platform
