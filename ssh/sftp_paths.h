// SFTP path handling: the canonical form of a client path, and its mapping to a local path
// that never leaves the session's home folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quay::ssh {

// The root prefix of a client path ("~\", a drive "X:\", "/\" or "\\" for a UNC start), or
// empty, with the system's separator: on POSIX only "/" separates, and only "X:" alone or
// before "/" is a drive.
std::string RootPrefix(std::string_view p);

// Separators turned to the system's one, empty and "." elements (and on Windows " ")
// dropped, ".." resolved textually (kept when nothing precedes it and there is no root
// prefix).
std::string GetCanonicalPath(std::string_view p);

// Elements of a client path below the home folder, with ".." stopping at the home as it
// does at the root of a changed root. SECURITY: drive and UNC forms, NUL bytes and elements
// the local file system refuses (devices on Windows) are refused (returns false), so no
// client path names anything outside the home textually.
bool ConfinePath(std::string_view path, std::vector<std::string>& elements);

// "/" joined elements under `home` ("home" itself for none).
std::string LocalPath(const std::string& home, const std::vector<std::string>& elements);

// The client-visible absolute form: "/" followed by the elements joined with "/".
std::string VirtualPath(const std::vector<std::string>& elements);

// REALPATH's combination of a path with version 6 compose-path strings.
std::string ComposePath(std::string_view path, const std::vector<std::string>& compose);

}  // namespace quay::ssh
