// Password-based key derivation (PBKDF2, RFC 8018 section 5.2).
#pragma once

#include "crypto/digest.h"

namespace quay::crypto {

Bytes Pbkdf2(ByteView password, ByteView salt, unsigned iterations, DigestAlg prf, std::size_t key_length);

}  // namespace quay::crypto
