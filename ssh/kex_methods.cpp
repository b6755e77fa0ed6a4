// Diffie-Hellman and ECDH agreement, hashing and key derivation.
#include "ssh/kex_methods.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <array>
#include <cstring>

#include "crypto/error.h"
#include "crypto/random.h"
#include "ssh/ssh_error.h"

namespace quay::ssh {
namespace {

// One functor type serves as the unique_ptr deleter for the four OpenSSL handle kinds used below;
// overload resolution picks the matching free call.
struct Free {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

}  // namespace

// Rows are indexed by the enum value, so their order must follow TKeyExchangeAlgorithm's order
// exactly. group_bits is 0 and curve null where the family does not use them. The first and last
// rows both describe X25519 with SHA-256.
KexMethod MethodOf(TKeyExchangeAlgorithm a) {
    using D = crypto::DigestAlg;
    static const std::array<KexMethod, keCount> rows = {{
        {KexFamily::Ecdh, D::Sha256, 0, "X25519"},
        {KexFamily::Ecdh, D::Sha512, 0, "secp521r1"},
        {KexFamily::Ecdh, D::Sha384, 0, "secp384r1"},
        {KexFamily::Ecdh, D::Sha256, 0, "prime256v1"},
        {KexFamily::GroupExchange, D::Sha256, 0, nullptr},
        {KexFamily::FixedGroup, D::Sha512, 4096, nullptr},
        {KexFamily::FixedGroup, D::Sha512, 8192, nullptr},
        {KexFamily::FixedGroup, D::Sha256, 2048, nullptr},
        {KexFamily::FixedGroup, D::Sha1, 2048, nullptr},
        {KexFamily::FixedGroup, D::Sha1, 1024, nullptr},
        {KexFamily::GroupExchange, D::Sha1, 0, nullptr},
        {KexFamily::Ecdh, D::Sha256, 0, "X25519"},
    }};
    // at() throws std::out_of_range for a value at or past keCount instead of reading beyond the
    // table.
    return rows.at(a);
}

// Each size that MethodOf or GroupExchangeBits can produce has a case here; any other size fails
// as an internal error.
DhGroup FixedGroup(int bits) {
    DhGroup g;
    BIGNUM* p = nullptr;
    switch (bits) {
        case 1024: p = BN_get_rfc2409_prime_1024(nullptr); break;
        case 2048: p = BN_get_rfc3526_prime_2048(nullptr); break;
        case 3072: p = BN_get_rfc3526_prime_3072(nullptr); break;
        case 4096: p = BN_get_rfc3526_prime_4096(nullptr); break;
        case 6144: p = BN_get_rfc3526_prime_6144(nullptr); break;
        case 8192: p = BN_get_rfc3526_prime_8192(nullptr); break;
        default: Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
    }
    g.p.reset(p);
    g.g.reset(BN_new());
    // Every group uses generator 2.
    BN_set_word(g.g.get(), 2);
    return g;
}

// Picks the largest group the request's n calls for that max still allows, never below 2048. For
// example, n=8192 with max=8192 gives 8192; n=8192 with max=6144 gives 6144; n=3000 with max=8192
// gives 3072; n=7000 with max=5000 gives 4096.
int GroupExchangeBits(std::uint32_t n, std::uint32_t max) {
    if (n >= 6145 && max >= 8192) return 8192;
    if (n >= 4097 && max >= 6144) return 6144;
    if (n <= 3072 || max < 4096) return (n <= 2048 || max < 3072) ? 2048 : 3072;
    return 4096;
}

// The secret is secret_bytes random bytes read big-endian, and the byte buffer is wiped once
// copied. Only a reference to the group is kept, so the DhGroup must outlive this pair.
DhKeyPair::DhKeyPair(const DhGroup& group, std::size_t secret_bytes) : group_(group) {
    std::vector<std::uint8_t> x(secret_bytes);
    crypto::RandomFill(x.data(), x.size());
    secret_.reset(BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr));
    OPENSSL_cleanse(x.data(), x.size());
    std::unique_ptr<BN_CTX, Free> ctx(BN_CTX_new());
    pub_.reset(BN_new());
    if (BN_mod_exp_mont_consttime(pub_.get(), group.g.get(), secret_.get(), group.p.get(), ctx.get(), nullptr) != 1)
        crypto::ThrowOpenSslError("DH");
}

BnPtr DhKeyPair::Agree(const BIGNUM* peer) const {
    // SECURITY: a peer value outside (0, p) would make the secret trivial or undefined.
    if (BN_is_zero(peer) || BN_is_negative(peer) || BN_cmp(peer, group_.p.get()) >= 0)
        Fail(SshErrorCode::seKexOutOfRange, msg::kKexOutOfRange);
    // Uses the same constant-time Montgomery exponentiation as the constructor, now with the peer
    // value as the base.
    std::unique_ptr<BN_CTX, Free> ctx(BN_CTX_new());
    BnPtr k(BN_new());
    if (BN_mod_exp_mont_consttime(k.get(), peer, secret_.get(), group_.p.get(), ctx.get(), nullptr) != 1)
        crypto::ThrowOpenSslError("DH");
    return k;
}

// X25519 uses its own key type; any other name is passed to OpenSSL as an EC named curve.
EcdhKeyPair::EcdhKeyPair(const char* curve) : curve_(curve) {
    const bool x25519 = curve_ == "X25519";
    EVP_PKEY* k =
        x25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519") : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
    if (!k) crypto::ThrowOpenSslError("ECDH key");
    key_.reset(k);
    // 256 bytes is enough for the largest key here, an uncompressed secp521r1 point (1 + 2 × 66 =
    // 133 bytes); X25519 keys are 32 raw bytes.
    std::uint8_t buf[256];
    std::size_t n = 0;
    if (x25519) {
        n = 32;
        if (EVP_PKEY_get_raw_public_key(k, buf, &n) != 1) crypto::ThrowOpenSslError("X25519 public key");
    } else {
        // Asks for the uncompressed point form, the form that RFC 5656 ECDH messages carry.
        EVP_PKEY_set_utf8_string_param(k, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
        if (EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &n) != 1)
            crypto::ThrowOpenSslError("EC public key");
    }
    pub_.assign(buf, buf + n);
}

// Importing the peer key either fails or leaves peer_key null. A null key, or any failed derive
// step, makes ok false. The two derive calls first query the secret size and then fill the secret.
std::vector<std::uint8_t> EcdhKeyPair::Agree(const std::string& peer) const {
    const bool x25519 = curve_ == "X25519";
    crypto::PKeyPtr peer_key;
    if (x25519) {
        if (peer.size() != 32) Fail(SshErrorCode::seIllegalKeyShare, msg::kIllegalKeyShare);
        peer_key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                                   reinterpret_cast<const unsigned char*>(peer.data()), 32));
    } else {
        std::unique_ptr<OSSL_PARAM_BLD, Free> bld(OSSL_PARAM_BLD_new());
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve_.c_str(), 0);
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, peer.data(), peer.size());
        std::unique_ptr<OSSL_PARAM, Free> params(OSSL_PARAM_BLD_to_param(bld.get()));
        std::unique_ptr<EVP_PKEY_CTX, Free> fctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        EVP_PKEY* pk = nullptr;
        if (EVP_PKEY_fromdata_init(fctx.get()) == 1 &&
            EVP_PKEY_fromdata(fctx.get(), &pk, EVP_PKEY_PUBLIC_KEY, params.get()) == 1)
            peer_key.reset(pk);
    }
    std::unique_ptr<EVP_PKEY_CTX, Free> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    std::size_t n = 0;
    std::vector<std::uint8_t> secret;
    const bool ok = peer_key && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                    EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) == 1 &&
                    EVP_PKEY_derive(ctx.get(), nullptr, &n) == 1 && (secret.resize(n), true) &&
                    EVP_PKEY_derive(ctx.get(), secret.data(), &n) == 1;
    // Clears the thread's OpenSSL error queue, so entries left by a failed import or derive do not
    // remain there.
    ERR_clear_error();
    if (!ok) {
        // OpenSSL refuses an all-zero X25519 result (RFC 7748 6.1) and points off the curve.
        if (x25519) Fail(SshErrorCode::seIllegalKeyShare, msg::kIllegalKeyShare);
        Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
    }
    secret.resize(n);
    // The all-zero check also covers EC results, not only X25519.
    bool zero = true;
    for (auto b : secret) zero = zero && b == 0;
    if (zero) Fail(SshErrorCode::seIllegalKeyShare, msg::kIllegalKeyShare);
    return secret;
}

// With SHA-256 and len 64, the first hash gives K1 (32 bytes). One pass of the loop appends HASH(K
// || H || K1), giving 64 bytes. A len of 20 truncates K1 to 20 bytes.
std::vector<std::uint8_t> DeriveKey(crypto::DigestAlg digest, const std::vector<std::uint8_t>& k_mpint,
                                    const std::vector<std::uint8_t>& h, char letter,
                                    const std::vector<std::uint8_t>& session_id, std::size_t len) {
    const std::uint8_t x = static_cast<std::uint8_t>(letter);
    crypto::Hasher hasher(digest);
    std::vector<std::uint8_t> key =
        hasher.Update(k_mpint).Update(h).Update(crypto::ByteView(&x, 1)).Update(session_id).Final();
    while (key.size() < len) {
        // key holds every block produced so far, so each new block hashes K || H || K1 || ... ||
        // Kn, as RFC 4253 7.2 requires.
        const auto more = hasher.Update(k_mpint).Update(h).Update(key).Final();
        key.insert(key.end(), more.begin(), more.end());
    }
    key.resize(len);
    return key;
}

}  // namespace quay::ssh
