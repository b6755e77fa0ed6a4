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

// How a client path splits into elements: one rule for every engine. On Windows "/" and
// "\" both separate, and an element of one space names nothing (Windows strips it); on POSIX
// only "/" separates, and every other byte, "\" and " " included, belongs to a name, so
// every legal name is reachable as itself.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
bool IsPathSeparator(char c);
// True for an element that names no entry and is dropped: "" and "." (and " " on Windows).
bool IsEmptyPathElement(std::string_view element);
// True when a client path starts with a drive ("X:"). On POSIX only "X:" alone or followed
// by "/" counts, so that "a:b.txt" stays a relative name.
bool StartsWithDrive(std::string_view path);

// True when this system's file names are bytes (POSIX): a name that is not UTF-8 is still a
// name, and is reached by its bytes. Windows names are Unicode text.
bool FileNamesAreBytes();

}  // namespace quay::platform
