// The master password handed to a command-line start without a dialog: read once from a
// file descriptor that the starter names in QUAY_MASTER_PASSWORD_FD (a pipe or an
// inherited file), never from the arguments, which every user can read.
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

// The handed password, trimmed, once: true and the text when one was handed over. The
// descriptor is read up to the first line break (or its end) and closed, and the
// variable is removed, so neither reaches a child process. Throws when the variable
// names no readable descriptor.
bool TakeHandedPassword(std::string& password);

}  // namespace quay::app
