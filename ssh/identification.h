// The identification-string exchange (RFC 4253 4.2): finding the client's line in the bytes
// received and checking its protocol version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quay::ssh {

// Looks for the first line in `buffer`. Returns the line without its "\r\n" or "\n" and
// removes it (with its line end) from the buffer, leaving what follows for the packet layer.
// Returns nothing while more bytes are needed; fails with the format error once more than
// the identification limit has arrived without a line feed.
std::optional<std::string> TakeIdentificationLine(std::vector<std::uint8_t>& buffer);

// Checks "SSH-protoversion-softwareversion": protocol 2.x and 1.99 are accepted.
void CheckIdentification(const std::string& line);

}  // namespace quay::ssh
