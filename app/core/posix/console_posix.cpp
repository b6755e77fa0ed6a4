// The terminal on POSIX.
#include "app/core/console.h"

#include "platform/environment.h"

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace quay::app {

bool ReadConsoleLine(std::string& line, bool secret, std::size_t limit) {
    termios saved{};
    // Echo is changed only when standard input is a terminal whose attributes could be read. Piped
    // input is read as it is.
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty && secret) {
        termios quiet = saved;
        // TCSAFLUSH also throws away input that was typed before the prompt but not yet read.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    line.clear();
    bool got = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got = true;
        if (c == '\n') break;
        // A carriage return is dropped wherever it appears. Bytes past the limit are still read
        // and discarded, so the rest of the line cannot turn into the next answer.
        if (c != '\r' && line.size() < limit) line.push_back(c);
    }
    if (tty && secret) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // Moves to a new line, because the Enter key was not echoed while echo was off.
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    return got;
}

std::string MachineName() {
    char host[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even when the name is
    // truncated.
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

bool NoDisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const auto value = platform::GetEnv(name);
        if (value && !value->empty()) return false;
    }
    return true;
}

void KeepSecretsOutOfCoreFiles() {
    // Both the soft and the hard limit are set to zero, so the process cannot raise the limit
    // again later.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace quay::app
