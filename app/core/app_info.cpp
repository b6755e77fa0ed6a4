// Version text and default shared folder.
#include "app/core/app_info.h"

#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/version.h"

namespace quay::app {

std::string GetAppVersion() { return platform::ToString(platform::ProgramVersion()); }

std::string DefaultRootFrom(const std::string& downloads, const std::string& documents) {
    std::string base = (!downloads.empty() && platform::DirectoryExists(downloads)) ? downloads : documents;
    // Without any home folder the share still gets an absolute place.
    if (base.empty()) base = platform::TempFolder();
    return platform::IncludeTrailingDelimiter(platform::IncludeTrailingDelimiter(base) + "FTP Server");
}

std::string GetDefaultRoot() {
    return DefaultRootFrom(platform::KnownFolder(platform::KnownFolderId::kfDownloads),
                           platform::KnownFolder(platform::KnownFolderId::kfDocuments));
}

}  // namespace quay::app
