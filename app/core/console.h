// The terminal the headless server talks to.
#pragma once

#include <cstddef>
#include <string>

namespace quay::app {

// One line of standard input, without echo when `secret` and the input is a terminal; at
// most `limit` bytes are kept, a carriage return is dropped. False at the end of the input.
bool ReadConsoleLine(std::string& line, bool secret, std::size_t limit);

// This machine's name for the addresses printed to other machines; empty when unknown.
std::string MachineName();

// True when no graphical display is known: no X11 or Wayland display and no Qt platform
// chosen. Always true on Windows, where the headless program is the only one.
bool NoDisplayAvailable();

// The master password lives in this process's memory: no core file may carry it to disk.
void KeepSecretsOutOfCoreFiles();

}  // namespace quay::app
