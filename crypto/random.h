// The process's strong random generator (OpenSSL's DRBG).
#pragma once

#include "crypto/error.h"

namespace quay::crypto {

void RandomFill(std::uint8_t* out, std::size_t n);
Bytes RandomBytes(std::size_t n);

}  // namespace quay::crypto
