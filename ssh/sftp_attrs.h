// SFTP attribute blocks for protocol versions 1 to 6: writing the fields a version knows,
// reading a client's block with the version's checks, and the version 3 long name.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "net/wire.h"
#include "ssh/sftp_types.h"

namespace quay::ssh {

// Flags a block of this version may carry when the server writes it.
std::uint32_t AttributeWriteMask(std::uint32_t version);

// The fields a block carries when the client named none (READDIR, version 3 STAT): those
// every version has, size, owner, permissions and times. The later ones (ACL, bits,
// allocation size, link count, change time) only on request: clients read them unevenly,
// and an empty ACL would read as "deny everything".
constexpr std::uint32_t kUnaskedAttributes = attr_flag::kSize | attr_flag::kUidGid | attr_flag::kPermissions |
                                             attr_flag::kAccessTime | attr_flag::kCreateTime | attr_flag::kModifyTime |
                                             attr_flag::kOwnerGroup | attr_flag::kSubsecondTimes;

// Appends the attribute block of `a` in the layout of `version`, limited to the fields
// whose flags `wanted` holds (from version 4, STAT's flags field: exactly what was asked).
void WriteAttributes(net::WireWriter& w, const TSFTPFileAttributes& a, std::uint32_t version,
                     std::uint32_t wanted = kUnaskedAttributes);

// Reads a client's attribute block. A flag the version does not allow, an unknown type
// byte or text hint, and a block running past the message end throw ESFTPSessionError.
TSFTPFileAttributes ReadAttributes(net::WireReader& r, std::uint32_t version);

// The "ls -l" style line of a version 3 NAME entry. Times are shown in the local zone, with
// the year instead of the time of day when older than six months (or later than `now`).
std::string LongName(const std::string& name, const TSFTPFileAttributes& a, std::time_t now = std::time(nullptr));

}  // namespace quay::ssh
