// SFTP attribute blocks for protocol versions 1 to 6: writing the fields a version knows,
// reading a client's block with the version's checks, and the version 3 long name.
#pragma once

#include <cstdint>
#include <string>

#include "net/wire.h"
#include "ssh/sftp_types.h"

namespace quay::ssh {

// Flags a block of this version may carry when the server writes it.
std::uint32_t AttributeWriteMask(std::uint32_t version);

// Appends the attribute block of `a` in the layout of `version`. `wanted`, when not zero,
// further limits the fields written to those whose flags it holds (STAT's flags field).
void WriteAttributes(net::WireWriter& w, const TSFTPFileAttributes& a, std::uint32_t version,
                     std::uint32_t wanted = 0);

// Reads a client's attribute block. A flag the version does not allow, an unknown type
// byte or text hint, and a block running past the message end throw ESFTPSessionError.
TSFTPFileAttributes ReadAttributes(net::WireReader& r, std::uint32_t version);

// The "ls -l" style line of a version 3 NAME entry. Times are shown in the local zone.
std::string LongName(const std::string& name, const TSFTPFileAttributes& a);

}  // namespace quay::ssh
