// Known folders from the shell (SHGetKnownFolderPath), as the user has placed them.
#include "platform/known_folders.h"

#include "platform/win32/win_text.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace quay::platform {

std::string KnownFolder(KnownFolderId folder) {
    const KNOWNFOLDERID& id = folder == KnownFolderId::kfDownloads ? FOLDERID_Downloads : FOLDERID_Documents;
    wchar_t* path = nullptr;
    // KF_FLAG_DONT_VERIFY: the folder need not exist yet.
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string out;
    if (SUCCEEDED(hr) && path) out = win::Utf8(path);
    ::CoTaskMemFree(path);
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    return out;
}

}  // namespace quay::platform
