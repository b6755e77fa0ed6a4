// Windows command-line quoting.
#include "platform/command_line.h"

#include "platform/error.h"

namespace quay::platform {

std::string QuoteWindowsArgument(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            // Backslashes are counted instead of written until the next character shows whether
            // they must be doubled, for example a\"b becomes a\\\"b.
            continue;
        }
        // Backslashes are literal unless a '"' follows them.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
    // The NUL is looked for separately because find_first_of with a C string stops at the
    // literal's end and cannot list a NUL.
    if (program.find_first_of("\"\r\n", 0) != std::string::npos || program.find('\0') != std::string::npos)
        throw PlatformError("a program path cannot hold '\"' or a line break: " + program);
    std::string line = "\"" + program + "\"";
    for (const auto& a : args) line += " " + QuoteWindowsArgument(a);
    return line;
}

}  // namespace quay::platform
