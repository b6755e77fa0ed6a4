// Fuzzes the INI text editor with arbitrary file content: find, set and delete must
// never read out of bounds, and a set must be found again with the value it wrote.
#include "platform/ini_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace quay::platform;
    (void)IniFind(text, "Settings", "FTPPort");
    bool removed = false;
    const std::string without = IniDelete(text, "Settings", "VaultPassword", &removed);
    if (IniFind(without, "Settings", "VaultPassword")) std::abort();
    const std::string with = IniSet(text, "Settings", "FTPPort", "2121");
    if (IniFind(with, "Settings", "FTPPort") != std::string("2121")) std::abort();
    return 0;
}
