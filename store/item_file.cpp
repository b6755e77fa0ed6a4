// The storage folder's file operations that are the same on every system.
#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/limits.h"
#include "store/item_file.h"

namespace quay::store::files {

namespace {
// The hook is atomic, so one set from one thread is seen by item writes running on other threads.
std::atomic<FaultHook> g_hook{nullptr};
}  // namespace

void SetFaultHook(FaultHook hook) { g_hook.store(hook); }

void FaultPoint(const char* step) {
    if (FaultHook hook = g_hook.load()) hook(step);
}

// An empty folder yields the bare file name. A folder that already ends in a slash does not get a
// second one.
std::string Join(const std::string& folder, const std::string& file) {
    if (folder.empty()) return file;
    return folder.back() == '/' ? folder + file : folder + "/" + file;
}

std::string FreeScratchName(const std::string& folder) {
    std::string name = Join(folder, "_tmp.obj");
    // Tries _tmp1.obj up to _tmpN.obj, where N is the limit. When every one of them exists, EEXIST
    // is thrown.
    for (unsigned i = 1; Exists(name); ++i) {
        if (i > limits::kMaxScratchFileTries) throw std::system_error(EEXIST, std::generic_category());
        name = Join(folder, "_tmp" + std::to_string(i) + ".obj");
    }
    return name;
}

}  // namespace quay::store::files
