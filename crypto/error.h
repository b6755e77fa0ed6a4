// Error type and helpers shared by the OpenSSL wrappers: check() turns a failed OpenSSL call
// into a CryptoError carrying OpenSSL's own error text; unique_ptr aliases own OpenSSL objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

namespace quay::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView AsBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::string_view AsChars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws CryptoError("<what>: <OpenSSL error text>") and clears OpenSSL's error queue.
[[noreturn]] void ThrowOpenSslError(std::string_view what);

// OpenSSL returns 1 (sometimes any positive value) for success and 0 or negative for failure.
inline void check(int rc, std::string_view what) {
    if (rc <= 0) ThrowOpenSslError(what);
}
template <class T>
T* check(T* p, std::string_view what) {
    if (p == nullptr) ThrowOpenSslError(what);
    return p;
}

// Loads the default and the legacy provider once per process; Blowfish and CAST-128 live in
// the legacy one. Safe to call from any thread; every wrapper that may need it calls it.
void EnsureProviders();

// Overwrites a secret before its memory is released or reused.
void Cleanse(Bytes& b);
void Cleanse(std::string& s);

// Constant-time comparison of two byte strings of possibly different lengths (the lengths
// themselves are not secret).
bool ConstantTimeEqual(ByteView a, ByteView b);

template <auto Fn>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Fn(p);
    }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;

}  // namespace quay::crypto
