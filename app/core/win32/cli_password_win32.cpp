// The handed password's handle on Windows: an inherited handle value, or 0 for the
// standard input.
#include "app/core/cli_password.h"

#include "crypto/error.h"

#include <windows.h>

#include <cstdint>
#include <stdexcept>

namespace quay::app {

std::string ReadHandedLine(long id, std::size_t limit) {
    // The standard input stays open: after the line it may still tell the program to stop.
    const bool standard_input = id == 0;
    HANDLE handle =
        standard_input ? ::GetStdHandle(STD_INPUT_HANDLE) : reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(id));
    auto close = [&] {
        if (!standard_input) ::CloseHandle(handle);
    };
    std::string line;
    auto fail = [&](const std::string& why) {
        close();
        crypto::Cleanse(line);
        throw std::runtime_error(std::string(kHandedPasswordVariable) + ": " + why);
    };
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) fail("no such handle");
    char c = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, &c, 1, &n, nullptr)) {
            const DWORD error = ::GetLastError();
            // The writer closed its end: the password ends there.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            fail("read error " + std::to_string(error));
        }
        if (n == 0 || c == '\n') break;
        if (line.size() >= limit) fail("the password is too long");
        line.push_back(c);
    }
    close();
    return line;
}

}  // namespace quay::app
