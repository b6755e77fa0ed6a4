// OpenSSL error reporting, provider loading and secret handling for the crypto wrappers.
#include "crypto/error.h"

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace quay::crypto {

void ThrowOpenSslError(std::string_view what) {
    std::string text(what);
    unsigned long code = ERR_get_error();
    if (code == 0) {
        text += ": unknown OpenSSL error";
    }
    bool first = true;
    while (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += first ? ": " : "; ";
        text += buf;
        first = false;
        code = ERR_get_error();
    }
    throw CryptoError(text);
}

void EnsureProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider explicitly stops OpenSSL from loading the default one on its
        // own, so both are loaded here and kept for the life of the process.
        if (OSSL_PROVIDER_load(nullptr, "default") == nullptr)
            ThrowOpenSslError("loading the default provider");
        if (OSSL_PROVIDER_load(nullptr, "legacy") == nullptr)
            ThrowOpenSslError("loading the legacy provider");
    });
}

void Cleanse(Bytes& b) {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

void Cleanse(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quay::crypto
