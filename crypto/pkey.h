// Asymmetric keys (RSA, DSA, EC, Ed25519) as an owning wrapper over EVP_PKEY: generation,
// DER import and export in the standard structures, comparison, signing and verification.
#pragma once

#include "crypto/digest.h"

namespace quay::crypto {

enum class PKeyType { Rsa, Dsa, Ec, Ed25519, Other };

class PKey {
public:
    PKey() = default;
    // Takes ownership of a key; is_private says whether it holds the private half.
    PKey(PKeyPtr key, bool is_private) : key_(std::move(key)), private_(is_private) {}

    static PKey GenerateRsa(unsigned bits);
    // curve: "P-256", "P-384" or "P-521".
    static PKey GenerateEc(std::string_view curve);
    static PKey GenerateEd25519();

    // PKCS#8 PrivateKeyInfo (RFC 5208).
    static PKey FromPrivateKeyInfo(ByteView der);
    Bytes ToPrivateKeyInfo() const;
    // The older type-specific private key structures (PKCS#1 RSAPrivateKey, the DSA and EC
    // forms), told apart by their contents.
    static PKey FromTraditionalPrivateKey(ByteView der);
    // SubjectPublicKeyInfo (RFC 5280).
    static PKey FromSubjectPublicKeyInfo(ByteView der);
    Bytes ToSubjectPublicKeyInfo() const;
    // PKCS#1 RSAPublicKey (RFC 8017 appendix A.1.1).
    static PKey FromRsaPublicKey(ByteView der);
    Bytes ToRsaPublicKey() const;
    // An RSA public key from its big-endian modulus and exponent.
    static PKey FromRsaComponents(ByteView n, ByteView e);

    // A big-number component ("n", "e", "d", "p", "q", "g", "pub", "priv", ...) as big-endian
    // magnitude bytes.
    Bytes BigNumber(const char* name) const;
    // The encoded public point of an EC key, or the 32 raw bytes of an Ed25519 key.
    Bytes PublicOctets() const;
    // The curve name of an EC key ("prime256v1", "secp384r1", "secp521r1").
    std::string CurveName() const;

    bool Empty() const { return !key_; }
    bool IsPrivate() const { return private_; }
    PKeyType Type() const;
    unsigned Bits() const;
    // A copy holding only the public half.
    PKey PublicOnly() const;
    PKey Clone() const;
    // True when both hold the same public key.
    bool SamePublic(const PKey& other) const;

    // Signs with the key's usual scheme (RSA PKCS#1 v1.5, DSA, ECDSA: DER signatures;
    // Ed25519: its own, digest ignored).
    Bytes Sign(DigestAlg digest, ByteView data) const;
    bool Verify(DigestAlg digest, ByteView data, ByteView signature) const;

    EVP_PKEY* Get() const { return key_.get(); }

private:
    void Need() const;
    PKeyPtr key_;
    bool private_ = false;
};

}  // namespace quay::crypto
