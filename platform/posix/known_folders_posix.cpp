// Known folders from the XDG user-dirs file, with ~/Downloads and ~/Documents as fallback.
#include "platform/known_folders.h"

#include "platform/atomic_file.h"
#include "platform/limits.h"
#include "platform/posix/user_home.h"

namespace quay::platform {

std::string KnownFolder(KnownFolderId folder) {
    const std::string home = UserHome();
    if (home.empty()) return {};
    const std::string key = folder == KnownFolderId::kfDownloads ? "XDG_DOWNLOAD_DIR" : "XDG_DOCUMENTS_DIR";
    if (const auto text = ReadWholeFile(UserConfigHome() + "/user-dirs.dirs", limits::kUserDirsMaxFileSize)) {
        std::string found = ParseUserDirs(*text, key, home);
        // A dir set to the home folder itself means "disabled" for that entry.
        if (!found.empty() && found != home) return found;
    }
    return home + (folder == KnownFolderId::kfDownloads ? "/Downloads" : "/Documents");
}

}  // namespace quay::platform
