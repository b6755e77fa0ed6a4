// EVP-backed packet ciphers and MACs.
#include "ssh/packet_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

namespace quay::ssh {
namespace {

[[noreturn]] void OpenSslFail(const char* what) {
    const unsigned long e = ERR_get_error();
    char buf[256] = "unknown";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    Fail(TEngineErrorCode::seInternalError, std::string(what) + ": " + buf);
}

struct CipherRow {
    const char* evp;  // OpenSSL name; for blowfish-ctr the ECB cipher under the counter
    TCipherInfo info;
    bool manual_ctr;
};

const CipherRow& Row(TSymmetricAlgorithm a) {
    static const std::array<CipherRow, saCount> rows = {{
        {"AES-256-CTR", {32, 16}, false},
        {"AES-192-CTR", {24, 16}, false},
        {"AES-128-CTR", {16, 16}, false},
        {"BF-ECB", {32, 8}, true},
        {"AES-256-CBC", {32, 16}, false},
        {"AES-192-CBC", {24, 16}, false},
        {"AES-128-CBC", {16, 16}, false},
        {"BF-CBC", {16, 8}, false},
        {"CAST5-CBC", {16, 8}, false},
        {"DES-EDE3-CBC", {24, 8}, false},
    }};
    return rows.at(a);
}

struct MacRow {
    const char* digest;
    TMacInfo info;
};

const MacRow& Row(THMACAlgorithm a) {
    static const std::array<MacRow, hmacCount> rows = {{
        {"SHA256", {32, 32, true}},
        {"SHA512", {64, 64, true}},
        {"SHA224", {28, 28, true}},
        {"SHA384", {48, 48, true}},
        {"SHA256", {32, 32, false}},
        {"SHA512", {64, 64, false}},
        {"SHA224", {28, 28, false}},
        {"SHA384", {48, 48, false}},
        {"SHA1", {20, 20, true}},
        {"SHA1", {20, 20, false}},
        {"MD5", {16, 16, false}},
    }};
    return rows.at(a);
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_MAC* c) const { EVP_MAC_free(c); }
};

}  // namespace

void EnsureLegacyProvider() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading "legacy" explicitly disables the implicit default provider; load both.
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

TCipherInfo CipherInfo(TSymmetricAlgorithm a) { return Row(a).info; }
TMacInfo MacInfo(THMACAlgorithm a) { return Row(a).info; }

struct TPacketCipher::Impl {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx;
    bool manual_ctr = false;
    std::array<std::uint8_t, 16> counter{};
    std::array<std::uint8_t, 16> stream{};
};

TPacketCipher::TPacketCipher(TSymmetricAlgorithm algorithm, bool encrypt,
                             const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv)
    : impl_(std::make_unique<Impl>()) {
    EnsureLegacyProvider();
    const CipherRow& row = Row(algorithm);
    block_ = row.info.block_len;
    std::unique_ptr<EVP_CIPHER, CtxFree> cipher(EVP_CIPHER_fetch(nullptr, row.evp, nullptr));
    if (!cipher) OpenSslFail(row.evp);
    impl_->ctx.reset(EVP_CIPHER_CTX_new());
    impl_->manual_ctr = row.manual_ctr;
    // Counter mode encrypts the counter in both directions.
    const int enc = row.manual_ctr ? 1 : (encrypt ? 1 : 0);
    EVP_CIPHER_CTX* c = impl_->ctx.get();
    if (EVP_CipherInit_ex2(c, cipher.get(), nullptr, nullptr, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(c, static_cast<int>(row.info.key_len)) != 1 ||
        EVP_CIPHER_CTX_set_padding(c, 0) != 1 ||
        EVP_CipherInit_ex2(c, nullptr, key.data(), row.manual_ctr ? nullptr : iv.data(), enc, nullptr) != 1)
        OpenSslFail("cipher init");
    if (row.manual_ctr) std::memcpy(impl_->counter.data(), iv.data(), block_);
}

TPacketCipher::~TPacketCipher() {
    if (impl_) {
        OPENSSL_cleanse(impl_->counter.data(), impl_->counter.size());
        OPENSSL_cleanse(impl_->stream.data(), impl_->stream.size());
    }
}

void TPacketCipher::Apply(std::uint8_t* data, std::size_t len) {
    if (len == 0) return;
    int out = 0;
    if (!impl_->manual_ctr) {
        if (EVP_CipherUpdate(impl_->ctx.get(), data, &out, data, static_cast<int>(len)) != 1)
            OpenSslFail("cipher");
        return;
    }
    for (std::size_t off = 0; off < len; off += block_) {
        if (EVP_CipherUpdate(impl_->ctx.get(), impl_->stream.data(), &out, impl_->counter.data(),
                             static_cast<int>(block_)) != 1)
            OpenSslFail("cipher");
        for (std::size_t i = 0; i < block_ && off + i < len; ++i) data[off + i] ^= impl_->stream[i];
        // Big-endian increment of the whole counter block (RFC 4344 4).
        for (std::size_t i = block_; i-- > 0;)
            if (++impl_->counter[i] != 0) break;
    }
}

struct TPacketMac::Impl {
    std::unique_ptr<EVP_MAC, CtxFree> mac;
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx;
};

TPacketMac::TPacketMac(THMACAlgorithm algorithm, const std::vector<std::uint8_t>& key)
    : impl_(std::make_unique<Impl>()), info_(Row(algorithm).info) {
    impl_->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!impl_->mac) OpenSslFail("HMAC");
    impl_->ctx.reset(EVP_MAC_CTX_new(impl_->mac.get()));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(Row(algorithm).digest), 0),
        OSSL_PARAM_construct_end()};
    if (!impl_->ctx || EVP_MAC_init(impl_->ctx.get(), key.data(), info_.key_len, params) != 1)
        OpenSslFail("HMAC init");
}

TPacketMac::~TPacketMac() = default;

void TPacketMac::Compute(std::uint32_t seq, const std::uint8_t* data, std::size_t len, std::uint8_t* out) {
    EVP_MAC_CTX* c = impl_->ctx.get();
    const std::uint8_t s[4] = {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8),
                               std::uint8_t(seq)};
    std::uint8_t full[EVP_MAX_MD_SIZE];
    std::size_t n = 0;
    // A null key re-uses the key set at construction.
    if (EVP_MAC_init(c, nullptr, 0, nullptr) != 1 || EVP_MAC_update(c, s, 4) != 1 ||
        EVP_MAC_update(c, data, len) != 1 || EVP_MAC_final(c, full, &n, sizeof full) != 1)
        OpenSslFail("HMAC");
    std::memcpy(out, full, info_.mac_len);
}

}  // namespace quay::ssh
