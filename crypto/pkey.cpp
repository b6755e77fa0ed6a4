// EVP_PKEY-based key handling.
#include "crypto/pkey.h"

#include <climits>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

namespace quay::crypto {

namespace {
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Every DER reader calls this first. The size is later cast to long for OpenSSL's d2i functions,
// so input longer than LONG_MAX / 2 bytes is refused before that cast could go out of range.
void CheckSize(ByteView der) {
    if (der.size() > LONG_MAX / 2) throw CryptoError("key data too large");
}

// Runs an OpenSSL i2d encoder in its allocating form. With *p null, the encoder allocates the
// output, stores it in p and returns its length. The bytes are copied into a Bytes, and the
// OpenSSL buffer is wiped and freed so encoded key material does not stay in the heap. A length of
// 0 or less is raised as an error labelled with `what`.
template <class Fn>
Bytes I2d(Fn fn, const char* what) {
    unsigned char* p = nullptr;
    const int n = fn(&p);
    if (n <= 0) ThrowOpenSslError(what);
    Bytes out(p, p + n);
    OPENSSL_clear_free(p, static_cast<std::size_t>(n));
    return out;
}
}  // namespace

// Every method that reads key_ calls this first. A default-constructed PKey then fails with an
// error instead of passing a null EVP_PKEY to OpenSSL.
void PKey::Need() const {
    if (!key_) throw CryptoError("no key");
}

// bits is passed unchanged as EVP_PKEY_Q_keygen's size_t argument. A generated key holds both
// halves, so it is always marked private.
PKey PKey::GenerateRsa(unsigned bits) {
    EnsureProviders();
    return PKey(PKeyPtr(check(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)),
                              "RSA key generation")),
                true);
}

PKey PKey::GenerateEc(std::string_view curve) {
    EnsureProviders();
    // EVP_PKEY_Q_keygen needs a NUL-terminated curve name, which a string_view does not promise,
    // so the name is copied first.
    const std::string name(curve);
    return PKey(PKeyPtr(check(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name.c_str()), "EC key generation")), true);
}

PKey PKey::GenerateEd25519() {
    EnsureProviders();
    return PKey(PKeyPtr(check(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), "Ed25519 key generation")), true);
}

PKey PKey::FromPrivateKeyInfo(ByteView der) {
    CheckSize(der);
    EnsureProviders();
    const unsigned char* p = der.data();
    // d2i moves p past the bytes it consumed. The comparison on the next line uses that to reject
    // input that has data after the structure, which the parser itself would ignore.
    P8Ptr p8(check(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())), "reading PrivateKeyInfo"));
    if (p != der.data() + der.size()) throw CryptoError("reading PrivateKeyInfo: extra bytes at end");
    // EVP_PKCS82PKEY builds a key from the parsed PKCS#8 structure. p8 is freed when this returns,
    // whether or not that succeeds.
    return PKey(PKeyPtr(check(EVP_PKCS82PKEY(p8.get()), "EVP_PKCS82PKEY")), true);
}

Bytes PKey::ToPrivateKeyInfo() const {
    Need();
    // PKCS#8 carries private material, so a key marked public-only is refused here before OpenSSL
    // is asked to encode it.
    if (!private_) throw CryptoError("not a private key");
    P8Ptr p8(check(EVP_PKEY2PKCS8(key_.get()), "EVP_PKEY2PKCS8"));
    return I2d([&](unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(p8.get(), out); }, "i2d_PKCS8_PRIV_KEY_INFO");
}

PKey PKey::FromTraditionalPrivateKey(ByteView der) {
    CheckSize(der);
    EnsureProviders();
    const unsigned char* p = der.data();
    // d2i_AutoPrivateKey works out the key type from the DER contents. This is what lets one
    // reader accept the RSA, DSA and EC traditional forms.
    PKey k(PKeyPtr(check(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), "reading private key")), true);
    if (p != der.data() + der.size()) throw CryptoError("reading private key: extra bytes at end");
    return k;
}

PKey PKey::FromSubjectPublicKeyInfo(ByteView der) {
    CheckSize(der);
    EnsureProviders();
    const unsigned char* p = der.data();
    // A SubjectPublicKeyInfo holds only a public key, so the result is marked non-private and Sign
    // will refuse it.
    PKey k(PKeyPtr(check(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), "reading SubjectPublicKeyInfo")),
           false);
    if (p != der.data() + der.size()) throw CryptoError("reading SubjectPublicKeyInfo: extra bytes at end");
    return k;
}

Bytes PKey::ToSubjectPublicKeyInfo() const {
    Need();
    // This also works on a private key, because i2d_PUBKEY writes only the public half. PublicOnly
    // relies on that.
    return I2d([&](unsigned char** out) { return i2d_PUBKEY(key_.get(), out); }, "i2d_PUBKEY");
}

PKey PKey::FromRsaPublicKey(ByteView der) {
    CheckSize(der);
    EnsureProviders();
    const unsigned char* p = der.data();
    PKey k(
        PKeyPtr(check(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())), "reading RSAPublicKey")),
        false);
    if (p != der.data() + der.size()) throw CryptoError("reading RSAPublicKey: extra bytes at end");
    return k;
}

Bytes PKey::ToRsaPublicKey() const {
    Need();
    // i2d_PublicKey writes a type-specific form; for EC it would be the encoded point. The type
    // check keeps this method limited to PKCS#1 RSAPublicKey output.
    if (Type() != PKeyType::Rsa) throw CryptoError("not an RSA key");
    return I2d([&](unsigned char** out) { return i2d_PublicKey(key_.get(), out); }, "i2d_PublicKey");
}

// n and e are unsigned big-endian magnitudes; for example, e = {0x01, 0x00, 0x01} becomes 65537.
// They are packed into an OSSL_PARAM list with the builder. EVP_PKEY_fromdata then builds a key
// with the EVP_PKEY_PUBLIC_KEY selection, so the result has no private half.
PKey PKey::FromRsaComponents(ByteView n, ByteView e) {
    EnsureProviders();
    BnPtr bn_n(check(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr), "BN_bin2bn"));
    BnPtr bn_e(check(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), "BN_bin2bn"));
    std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>> bld(
        check(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
    check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()), "OSSL_PARAM_BLD_push_BN");
    check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()), "OSSL_PARAM_BLD_push_BN");
    std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>> params(
        check(OSSL_PARAM_BLD_to_param(bld.get()), "OSSL_PARAM_BLD_to_param"));
    PKeyCtxPtr ctx(check(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), "EVP_PKEY_CTX_new_from_name"));
    check(EVP_PKEY_fromdata_init(ctx.get()), "EVP_PKEY_fromdata_init");
    EVP_PKEY* raw = nullptr;
    check(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()), "EVP_PKEY_fromdata");
    // raw is set only when EVP_PKEY_fromdata succeeds. Ownership passes to PKeyPtr here.
    return PKey(PKeyPtr(raw), false);
}

Bytes PKey::BigNumber(const char* name) const {
    Need();
    BIGNUM* raw = nullptr;
    // The parameter name is added to the error label, so a failure says which component was asked
    // for.
    check(EVP_PKEY_get_bn_param(key_.get(), name, &raw), std::string("EVP_PKEY_get_bn_param ") + name);
    // EVP_PKEY_get_bn_param allocates a fresh BIGNUM, which bn now owns and frees.
    BnPtr bn(raw);
    // BN_num_bytes gives the minimal length with no leading zero bytes. For example, e = 65537
    // gives the 3 bytes 01 00 01, and a zero value gives an empty result.
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

Bytes PKey::PublicOctets() const {
    Need();
    std::size_t n = 0;
    // Ed25519 keys give their 32 raw bytes through EVP_PKEY_get_raw_public_key. Other types are
    // read through the "pub" octet-string parameter, which for EC is the encoded point.
    if (Type() == PKeyType::Ed25519) {
        // Each path uses two calls: the first, with a null buffer, reports the needed size in n.
        // The second fills the buffer, and the resize keeps only the length actually written.
        check(EVP_PKEY_get_raw_public_key(key_.get(), nullptr, &n), "EVP_PKEY_get_raw_public_key");
        Bytes out(n);
        check(EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &n), "EVP_PKEY_get_raw_public_key");
        out.resize(n);
        return out;
    }
    check(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &n),
          "EVP_PKEY_get_octet_string_param");
    Bytes out(n);
    check(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &n),
          "EVP_PKEY_get_octet_string_param");
    out.resize(n);
    return out;
}

std::string PKey::CurveName() const {
    Need();
    char name[80] = {};
    std::size_t n = 0;
    // n receives the number of characters written, without the terminator, so the returned string
    // has no trailing NUL. The name must fit the fixed 80-byte buffer.
    check(EVP_PKEY_get_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &n),
          "EVP_PKEY_get_utf8_string_param");
    return std::string(name, n);
}

PKeyType PKey::Type() const {
    Need();
    // EVP_PKEY_is_a matches by algorithm name. Any type not tested here, such as Ed448 or X25519,
    // is reported as Other.
    if (EVP_PKEY_is_a(key_.get(), "RSA")) return PKeyType::Rsa;
    if (EVP_PKEY_is_a(key_.get(), "DSA")) return PKeyType::Dsa;
    if (EVP_PKEY_is_a(key_.get(), "EC")) return PKeyType::Ec;
    if (EVP_PKEY_is_a(key_.get(), "ED25519")) return PKeyType::Ed25519;
    return PKeyType::Other;
}

unsigned PKey::Bits() const {
    Need();
    // This is the size OpenSSL reports for the key, for example the modulus length for RSA. It is
    // cast to unsigned.
    return static_cast<unsigned>(EVP_PKEY_get_bits(key_.get()));
}

// This round-trips through SubjectPublicKeyInfo DER. The encoding drops any private half, and the
// decoder marks the result non-private. The Need check happens inside ToSubjectPublicKeyInfo.
PKey PKey::PublicOnly() const { return FromSubjectPublicKeyInfo(ToSubjectPublicKeyInfo()); }

PKey PKey::Clone() const {
    Need();
    // EVP_PKEY_dup makes a separate key object, and the private flag is copied with it.
    return PKey(PKeyPtr(check(EVP_PKEY_dup(key_.get()), "EVP_PKEY_dup")), private_);
}

bool PKey::SamePublic(const PKey& other) const {
    // If either side is empty the result is false, not an error. EVP_PKEY_eq returns 1 only on a
    // match and 0 or a negative value otherwise, so only 1 counts.
    if (!key_ || !other.key_) return false;
    return EVP_PKEY_eq(key_.get(), other.key_.get()) == 1;
}

Bytes PKey::Sign(DigestAlg digest, ByteView data) const {
    Need();
    if (!private_) throw CryptoError("signing needs a private key");
    MdCtxPtr ctx(check(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    // Ed25519 is a one-shot scheme that takes no digest, so md is null for it and `digest` is
    // ignored. Every other type hashes with DigestMd(digest).
    const EVP_MD* md = Type() == PKeyType::Ed25519 ? nullptr : DigestMd(digest);
    check(EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key_.get()), "EVP_DigestSignInit");
    std::size_t n = 0;
    // The first EVP_DigestSign call, with a null buffer, gives an upper bound for the signature
    // length. The second call writes the signature and sets n to its real length. DER-encoded DSA
    // and ECDSA signatures can be shorter than the bound, which is why the vector is resized
    // afterwards.
    check(EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()), "EVP_DigestSign");
    Bytes sig(n);
    check(EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()), "EVP_DigestSign");
    sig.resize(n);
    return sig;
}

bool PKey::Verify(DigestAlg digest, ByteView data, ByteView signature) const {
    Need();
    MdCtxPtr ctx(check(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    const EVP_MD* md = Type() == PKeyType::Ed25519 ? nullptr : DigestMd(digest);
    check(EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key_.get()), "EVP_DigestVerifyInit");
    // rc is 1 only for a valid signature. A bad signature (0) and a malformed one (negative) both
    // return false, not an exception. Failures while setting up the context still go through
    // check.
    const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
    ERR_clear_error();  // a bad signature leaves entries that are not errors of ours
    return rc == 1;
}

}  // namespace quay::crypto
