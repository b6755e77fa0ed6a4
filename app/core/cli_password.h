// The master password handed to a command-line start without a dialog: read once from a
// pipe or inherited file that the starter names in QUAY_MASTER_PASSWORD_FD, never from the
// arguments or the environment, which other users and child processes can read.
//
// The variable holds a file descriptor number on POSIX. On Windows it holds the value of an
// inheritable handle (the standard way a parent passes a pipe end to a child); "0" names the
// standard input there as it does on POSIX, for starters that can only hand over a pipe on it.
#pragma once

#include <cstddef>
#include <string>

namespace quay::app {

inline constexpr const char* kHandedPasswordVariable = "QUAY_MASTER_PASSWORD_FD";
// Longest master password read from a handed-over descriptor or the terminal.
inline constexpr std::size_t kMaxHandedPasswordBytes = 1024;

// Sets the password a command-line start takes instead of reading the descriptor (the
// terminal mode asks for it itself).
void SetHandedPassword(const std::string& password);

// Makes the next TakeHandedPassword fail with `why`: a password that was handed over but
// could not be read earlier still counts as handed, so nothing is written without it.
void FailHandedPassword(const std::string& why);

// The handed password, trimmed, once: true and the text when one was handed over. The
// descriptor is read up to the first line break (or its end) and closed, and the
// variable is removed, so neither reaches a child process. Throws when the variable
// names no readable descriptor.
bool TakeHandedPassword(std::string& password);

// The system side: one line of at most `limit` bytes from the descriptor or handle `id`,
// which is closed afterwards. Throws with the system's error text.
std::string ReadHandedLine(long id, std::size_t limit);

}  // namespace quay::app
