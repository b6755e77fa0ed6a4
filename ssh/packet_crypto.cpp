// EVP-backed packet ciphers and MACs.
#include "ssh/packet_crypto.h"

#include "crypto/cipher.h"
#include "crypto/error.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <string>

namespace quay::ssh {
namespace {

// One table row: the algorithm and mode that PacketCipher passes to crypto::Cipher, plus the sizes
// CipherInfo reports.
struct CipherRow {
    crypto::CipherAlg alg;
    crypto::CipherMode mode;
    CipherParams info;
};

// Rows are indexed by the enum value itself, so their order must follow TSymmetricAlgorithm
// exactly.
const CipherRow& Row(TSymmetricAlgorithm a) {
    using A = crypto::CipherAlg;
    using M = crypto::CipherMode;
    // The AEAD rows carry only their sizes: chacha20-poly1305 takes two 256-bit keys and no
    // IV, AES-GCM a 96-bit IV (RFC 5647 7.1); the crypto fields of those rows are unused.
    static const std::array<CipherRow, saCount> rows = {{
        {A::Aes256, M::Ctr, {32, 16, 16, 0}},
        {A::Aes192, M::Ctr, {24, 16, 16, 0}},
        {A::Aes128, M::Ctr, {16, 16, 16, 0}},
        {A::Blowfish, M::Ctr, {32, 8, 8, 0}},
        {A::Aes256, M::Cbc, {32, 16, 16, 0}},
        {A::Aes192, M::Cbc, {24, 16, 16, 0}},
        {A::Aes128, M::Cbc, {16, 16, 16, 0}},
        {A::Blowfish, M::Cbc, {16, 8, 8, 0}},
        {A::Cast128, M::Cbc, {16, 8, 8, 0}},
        {A::TripleDes, M::Cbc, {24, 8, 8, 0}},
        {A::Aes256, M::Ecb, {64, 8, 0, 16}},
        {A::Aes128, M::Ecb, {16, 16, 12, 16}},
        {A::Aes256, M::Ecb, {32, 16, 12, 16}},
    }};
    // at() throws std::out_of_range for a value at or past saCount instead of reading outside the
    // table.
    return rows.at(a);
}

struct MacRow {
    const char* digest;
    MacParams info;
};

// Indexed the same way, so the rows follow THMACAlgorithm's order; the bool marks the
// encrypt-then-MAC variants, which share a digest with a plain row.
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

// One deleter type with an overload for each OpenSSL type, so both unique_ptrs in PacketMac::Impl
// can use it.
struct CtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    void operator()(EVP_MAC* c) const { EVP_MAC_free(c); }
};

}  // namespace

CipherParams CipherInfo(TSymmetricAlgorithm a) { return Row(a).info; }
MacParams MacInfo(THMACAlgorithm a) { return Row(a).info; }

// block_ and cbc_ come from the row before the AEAD check, so an AEAD value still reaches the body
// and fails there with an internal error.
PacketCipher::PacketCipher(TSymmetricAlgorithm algorithm, bool encrypt, const std::vector<std::uint8_t>& key,
                           const std::vector<std::uint8_t>& iv)
    : block_(Row(algorithm).info.block_len), cbc_(Row(algorithm).mode == crypto::CipherMode::Cbc) {
    if (CipherIsAead(algorithm)) Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
    const CipherRow& row = Row(algorithm);
    cipher_ = std::make_unique<crypto::Cipher>(row.alg, row.mode, encrypt, crypto::ByteView(key), crypto::ByteView(iv));
}

PacketCipher::~PacketCipher() = default;

void PacketCipher::Apply(std::uint8_t* data, std::size_t len) {
    // Zero bytes are skipped; otherwise the data is transformed in place by the one crypto::Cipher
    // kept for the direction, which PacketDecoder::Next relies on when it applies the first block
    // and the rest in two calls.
    if (len) cipher_->Update(data, data, len);
}

// mac is declared before ctx, so ctx is freed first and the fetched algorithm outlives the context
// made from it.
struct PacketMac::Impl {
    std::unique_ptr<EVP_MAC, CtxFree> mac;
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx;
};

PacketMac::PacketMac(THMACAlgorithm algorithm, const std::vector<std::uint8_t>& key)
    : impl_(std::make_unique<Impl>()), info_(Row(algorithm).info) {
    crypto::EnsureProviders();
    impl_->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!impl_->mac) crypto::ThrowOpenSslError("HMAC");
    impl_->ctx.reset(EVP_MAC_CTX_new(impl_->mac.get()));
    // A size of 0 lets OpenSSL take the digest name's length from its terminating null.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(Row(algorithm).digest), 0),
        OSSL_PARAM_construct_end()};
    // Reads key_len bytes of key, so the vector must hold at least that many.
    if (!impl_->ctx || EVP_MAC_init(impl_->ctx.get(), key.data(), info_.key_len, params) != 1)
        crypto::ThrowOpenSslError("HMAC init");
}

PacketMac::~PacketMac() = default;

void PacketMac::Compute(std::uint32_t seq, const std::uint8_t* data, std::size_t len, std::uint8_t* out) {
    EVP_MAC_CTX* c = impl_->ctx.get();
    // The sequence number goes first, big-endian: 258 becomes 00 00 01 02.
    const std::uint8_t s[4] = {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8),
                               std::uint8_t(seq)};
    // Sized for any digest; out gets only the first mac_len bytes, which for every row of the
    // table is the whole digest.
    std::uint8_t full[EVP_MAX_MD_SIZE];
    std::size_t n = 0;
    // A null key re-uses the key set at construction.
    if (EVP_MAC_init(c, nullptr, 0, nullptr) != 1 || EVP_MAC_update(c, s, 4) != 1 ||
        EVP_MAC_update(c, data, len) != 1 || EVP_MAC_final(c, full, &n, sizeof full) != 1)
        crypto::ThrowOpenSslError("HMAC");
    std::memcpy(out, full, info_.mac_len);
}

}  // namespace quay::ssh
