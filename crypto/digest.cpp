// Digests and HMAC through OpenSSL's EVP interfaces.
#include "crypto/digest.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

namespace quay::crypto {

// The three switches in this file must list the same algorithms, and each throws for a value it
// does not list.
const EVP_MD* DigestMd(DigestAlg alg) {
    switch (alg) {
        case DigestAlg::Md5: return EVP_md5();
        case DigestAlg::Sha1: return EVP_sha1();
        case DigestAlg::Sha256: return EVP_sha256();
        case DigestAlg::Sha384: return EVP_sha384();
        case DigestAlg::Sha512: return EVP_sha512();
    }
    throw CryptoError("unknown digest");
}

// These names are passed to OpenSSL's HMAC as its digest parameter.
static const char* DigestName(DigestAlg alg) {
    switch (alg) {
        case DigestAlg::Md5: return "MD5";
        case DigestAlg::Sha1: return "SHA1";
        case DigestAlg::Sha256: return "SHA256";
        case DigestAlg::Sha384: return "SHA384";
        case DigestAlg::Sha512: return "SHA512";
    }
    throw CryptoError("unknown digest");
}

// Sizes the output buffers before OpenSSL writes them. Digest and both Final methods then shrink
// the buffer to the length OpenSSL reports.
std::size_t DigestSize(DigestAlg alg) {
    switch (alg) {
        case DigestAlg::Md5: return 16;
        case DigestAlg::Sha1: return 20;
        case DigestAlg::Sha256: return 32;
        case DigestAlg::Sha384: return 48;
        case DigestAlg::Sha512: return 64;
    }
    throw CryptoError("unknown digest");
}

Bytes Digest(DigestAlg alg, ByteView data) {
    Bytes out(DigestSize(alg));
    unsigned int n = 0;
    check(EVP_Digest(data.data(), data.size(), out.data(), &n, DigestMd(alg), nullptr), "EVP_Digest");
    out.resize(n);
    return out;
}

std::string ToHex(ByteView data) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

Hasher::Hasher(DigestAlg alg) : alg_(alg), ctx_(check(EVP_MD_CTX_new(), "EVP_MD_CTX_new")) {
    check(EVP_DigestInit_ex(ctx_.get(), DigestMd(alg_), nullptr), "EVP_DigestInit_ex");
}

// Copies the running state, so a shared prefix can be hashed once and then finished in several
// ways.
Hasher::Hasher(const Hasher& other) : alg_(other.alg_), ctx_(check(EVP_MD_CTX_new(), "EVP_MD_CTX_new")) {
    check(EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()), "EVP_MD_CTX_copy_ex");
}

Hasher& Hasher::Update(ByteView data) {
    check(EVP_DigestUpdate(ctx_.get(), data.data(), data.size()), "EVP_DigestUpdate");
    return *this;
}

Bytes Hasher::Final() {
    Bytes out(DigestSize(alg_));
    unsigned int n = 0;
    check(EVP_DigestFinal_ex(ctx_.get(), out.data(), &n), "EVP_DigestFinal_ex");
    out.resize(n);
    // Re-initialised here so the same Hasher starts a new message without any further call.
    check(EVP_DigestInit_ex(ctx_.get(), DigestMd(alg_), nullptr), "EVP_DigestInit_ex");
    return out;
}

// Owns three OpenSSL objects, which the destructor frees in the reverse order of their creation.
struct HmacCtx::Impl {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;  // holds the key; copied for every message
    EVP_MAC_CTX* ctx = nullptr;
    ~Impl() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_CTX_free(keyed);
        EVP_MAC_free(mac);
    }
};

HmacCtx::HmacCtx(DigestAlg alg, ByteView key) : alg_(alg), impl_(std::make_unique<Impl>()) {
    impl_->mac = check(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "EVP_MAC_fetch");
    impl_->keyed = check(EVP_MAC_CTX_new(impl_->mac), "EVP_MAC_CTX_new");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(alg)), 0),
        OSSL_PARAM_construct_end()};
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t empty = 0;
    check(EVP_MAC_init(impl_->keyed, key.empty() ? &empty : key.data(), key.size(), params), "EVP_MAC_init");
    // A working copy is made at once so that Update can be called right after construction.
    Rearm();
}

HmacCtx::~HmacCtx() = default;

// ctx is set to null before the dup so that, if the dup throws, Impl's destructor does not free
// the old context a second time.
void HmacCtx::Rearm() {
    EVP_MAC_CTX_free(impl_->ctx);
    impl_->ctx = nullptr;
    impl_->ctx = check(EVP_MAC_CTX_dup(impl_->keyed), "EVP_MAC_CTX_dup");
}

HmacCtx& HmacCtx::Update(ByteView data) {
    check(EVP_MAC_update(impl_->ctx, data.data(), data.size()), "EVP_MAC_update");
    return *this;
}

Bytes HmacCtx::Final() {
    Bytes out(DigestSize(alg_));
    std::size_t n = 0;
    // The buffer size is passed as the limit, so OpenSSL never writes past it.
    check(EVP_MAC_final(impl_->ctx, out.data(), &n, out.size()), "EVP_MAC_final");
    out.resize(n);
    // Re-arming from the keyed copy means the key is not passed to EVP_MAC_init again for each
    // message.
    Rearm();
    return out;
}

// One-shot form that builds, keys and discards a context for a single message.
Bytes Hmac(DigestAlg alg, ByteView key, ByteView data) {
    HmacCtx h(alg, key);
    h.Update(data);
    return h.Final();
}

}  // namespace quay::crypto
