// OpenSSL error reporting, provider loading and secret handling for the crypto wrappers.
#include "crypto/error.h"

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

namespace {
// The loaded providers, unloaded at exit. Made after OpenSSL's own initialisation, so it is
// destroyed before OpenSSL cleans up.
struct Providers {
    OSSL_PROVIDER* base = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    Providers() {
        // Loading any provider explicitly stops OpenSSL from loading the default one on its
        // own, so both are loaded here.
        base = OSSL_PROVIDER_load(nullptr, "default");
        if (base == nullptr) ThrowOpenSslError("loading the default provider");
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        if (legacy == nullptr) ThrowOpenSslError("loading the legacy provider");
    }
    ~Providers() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
    }
};
}  // namespace

void EnsureProviders() { static Providers providers; }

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
