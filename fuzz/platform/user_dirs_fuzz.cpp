// Fuzzes the user-dirs.dirs reader: any file content gives an absolute path or nothing.
#include "platform/known_folders.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"XDG_DOWNLOAD_DIR", "XDG_DOCUMENTS_DIR"}) {
        const std::string found = quay::platform::ParseUserDirs(text, key, "/home/u");
        if (!found.empty() && found.front() != '/') std::abort();
    }
    return 0;
}
