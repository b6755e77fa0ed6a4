// The console on Windows.
#include "app/core/console.h"

#include <windows.h>

#include <cstdio>

namespace quay::app {

bool ReadConsoleLine(std::string& line, bool secret, std::size_t limit) {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool console = ::GetConsoleMode(in, &saved) != 0;
    if (console && secret) ::SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    line.clear();
    bool got = false;
    char c = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, &c, 1, &n, nullptr) || n == 0) break;
        got = true;
        if (c == '\n') break;
        if (c != '\r' && line.size() < limit) line.push_back(c);
    }
    if (console && secret) {
        ::SetConsoleMode(in, saved);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    return got;
}

std::string MachineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

bool NoDisplayAvailable() { return true; }

// A console program leaves no crash dump unless the machine's error reporting is set up to
// collect one; that choice is the administrator's.
void KeepSecretsOutOfCoreFiles() {}

}  // namespace quay::app
