// The error marker an earlier update run may leave in the update folder: read once,
// bounded, never through a link, and deleted.
#include <filesystem>

#include "platform/limits.h"
#include "update/update_files.h"
#include "update/update_info.h"

namespace quay::update {

std::string TakeUpdateErrorMarker(const std::string& folder) {
    if (!EntryExists(folder)) return {};  // no update ever ran
    std::string error;
    // SECURITY: a folder someone else controls could feed us any text; leave it alone.
    if (!PrepareUpdateFolder(folder, error)) return {};
    const std::string path = (std::filesystem::path(folder) / kErrorMarkerName).string();
    if (!EntryExists(path)) return {};
    const std::string bytes = ReadSmallPlainFile(path, limits::kUpdateErrorMarkerMaxBytes);
    RemoveFileIfPresent(path, error);
    return DecodeMarkerText(bytes);
}

}  // namespace quay::update
