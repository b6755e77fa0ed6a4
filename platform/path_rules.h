// Which file-name elements the local file system lets a remote client use.
#pragma once

#include <string_view>

namespace quay::platform {

// True when `element` names a Windows device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
// CONOUT$), case-blind, also with an extension or trailing dots and spaces, which Windows
// strips before it looks the name up. Pure; compiled on every system so it can be tested.
bool IsWindowsReservedName(std::string_view element);

// True when one element of a client path may be used on this system. SECURITY: on Windows
// device names and ":" (drive letters, alternate data streams) are refused; elsewhere every
// element the path check has already confined is allowed.
bool PathElementAllowed(std::string_view element);

// True when `c` separates the elements of a client's path on this system: '/' alone on POSIX,
// where a backslash is an ordinary character of a name; '/' and the backslash on Windows.
bool IsPathSeparator(char c);

// True when this system's file names are bytes (POSIX): a name that is not UTF-8 is still a
// name, and is reached by its bytes. Windows names are Unicode text.
bool FileNamesAreBytes();

}  // namespace quay::platform
