// Turns a client's path argument into the virtual path handed to the application,
// relative to the connection's current folder.
#pragma once

#include <string>

namespace quay::ftp {

// A "\" becomes "/" where it separates (Windows; on POSIX it is part of a name); an
// absolute path is taken as given (the application confines it); a relative one is joined
// to `current`, doubled separators collapse and ".." components go up. ".." counts only
// as a whole component: "..old" is a name.
std::string ResolvePath(const std::string& current, std::string text);
// The argument of CWD/XCWD as the change-directory event receives it.
std::string ChangeDirArgument(const std::string& current, std::string text);
// Strips one trailing "/" or "\" (an empty result becomes "/"), as RMD and MKD take paths.
std::string StripOneTrailingSeparator(std::string text);

}  // namespace quay::ftp
