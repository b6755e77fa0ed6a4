// PBKDF2 through OpenSSL.
#include "crypto/kdf.h"

#include <climits>

namespace quay::crypto {

// OpenSSL takes int lengths and counts, so each size is checked against INT_MAX before the casts
// below. Zero iterations, a zero output length and outputs over 1024 bytes are also refused.
Bytes Pbkdf2(ByteView password, ByteView salt, unsigned iterations, DigestAlg prf, std::size_t key_length) {
    if (iterations == 0 || iterations > INT_MAX || key_length == 0 || key_length > 1024 || password.size() > INT_MAX ||
        salt.size() > INT_MAX)
        throw CryptoError("PBKDF2 parameters out of range");
    Bytes key(key_length);
    // An empty password or salt still gets a non-null pointer, as in HmacCtx.
    static const std::uint8_t empty = 0;
    check(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &empty : password.data()),
                            static_cast<int>(password.size()), salt.empty() ? &empty : salt.data(),
                            static_cast<int>(salt.size()), static_cast<int>(iterations), DigestMd(prf),
                            static_cast<int>(key_length), key.data()),
          "PKCS5_PBKDF2_HMAC");
    return key;
}

}  // namespace quay::crypto
