// Strong random bytes from OpenSSL.
#include "crypto/random.h"

#include <openssl/rand.h>

namespace quay::crypto {

void RandomFill(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        // RAND_bytes takes an int length, so large requests are filled in pieces of at most 1 <<
        // 30 bytes (1 GiB). n = 0 makes no call.
        const std::size_t piece = std::min<std::size_t>(n, 1u << 30);
        check(RAND_bytes(out, static_cast<int>(piece)), "RAND_bytes");
        out += piece;
        n -= piece;
    }
}

Bytes RandomBytes(std::size_t n) {
    Bytes b(n);
    RandomFill(b.data(), n);
    return b;
}

}  // namespace quay::crypto
