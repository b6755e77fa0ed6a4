// Base64 with the standard alphabet and padding (RFC 4648 section 4).
#pragma once

#include <optional>

#include "crypto/error.h"

namespace quay::crypto {

std::string Base64Encode(ByteView data);

// Strict decoding: only the alphabet, '=' padding at the very end and, when skip_newlines
// is set, line feeds anywhere. Anything else, a length that is not a
// multiple of four, or non-zero bits left in the last character gives nullopt.
std::optional<Bytes> Base64Decode(std::string_view text, bool skip_newlines = true);

}  // namespace quay::crypto
