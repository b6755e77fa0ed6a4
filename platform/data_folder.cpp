// Data-folder rule, decided once per process.
#include "platform/data_folder.h"

#include "platform/fs.h"

#include <mutex>
#include <optional>

namespace quay::platform {

namespace {
std::mutex g_mutex;                   // guards g_folder
std::optional<std::string> g_folder;  // set by the first DataFolder() or SetDataFolder()
}  // namespace

std::string ResolveDataFolder(const std::string& exe_folder, const std::string& probe, const std::string& fallback) {
    if (!exe_folder.empty() && ProbeWritable(exe_folder, probe)) return IncludeTrailingDelimiter(exe_folder);
    return IncludeTrailingDelimiter(fallback);
}

std::string DataFolder() {
    std::lock_guard lock(g_mutex);
    if (!g_folder) {
        std::string exe;
        try {
            exe = ExecutableFolder();
        } catch (const std::exception&) {
            // No executable path: only the fallback is left.
        }
        g_folder = ResolveDataFolder(exe, kDataFolderProbe, FallbackDataFolder());
    }
    return *g_folder;
}

void SetDataFolder(const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_folder = IncludeTrailingDelimiter(folder);
}

}  // namespace quay::platform
