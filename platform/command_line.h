// Windows command lines: a program and its arguments joined into the one string that
// CreateProcess and the Run key take, quoted so that the C runtime's parser (and
// CommandLineToArgvW) gives every argument back exactly. Pure; compiled on every system.
#pragma once

#include <string>
#include <vector>

namespace quay::platform {

// One argument for a Windows command line: always in double quotes; a '"' is written \"
// and the backslashes before a '"' or before the closing quote are doubled.
std::string QuoteWindowsArgument(const std::string& arg);

// "\"program\" arg1 arg2 ...": the program in plain quotes (the parser reads the first
// element up to the next quote without escapes), each argument by QuoteWindowsArgument.
// Throws PlatformError when the program holds a '"' or a line break, which no Windows file
// name can hold and which would change how the rest is read.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace quay::platform
