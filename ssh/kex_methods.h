// The key agreement primitives of the key exchange methods: Diffie-Hellman over the MODP
// groups of RFC 2409/3526, ECDH over X25519 and the NIST curves, the exchange-hash digest
// and the key derivation of RFC 4253 7.2. Shared by the server exchanger and the test client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "ssh/host_key.h"
#include "ssh/ssh_algorithms.h"

namespace quay::ssh {

enum class KexFamily { Ecdh, FixedGroup, GroupExchange };

struct KexMethod {
    KexFamily family;
    crypto::DigestAlg digest;  // exchange-hash and key-derivation hash
    int group_bits;            // fixed groups: 1024, 2048, 4096 or 8192
    const char* curve;         // ECDH: "X25519", "prime256v1", "secp384r1", "secp521r1"
};
KexMethod MethodOf(TKeyExchangeAlgorithm a);

struct DhGroup {
    BnPtr p;
    BnPtr g;
};
// The RFC 2409/3526 group of that size with generator 2 (1024, 2048, 3072, 4096, 6144, 8192).
DhGroup FixedGroup(int bits);
// Group size chosen for a group-exchange request; the client's minimum is not consulted.
int GroupExchangeBits(std::uint32_t n, std::uint32_t max);

// One side's Diffie-Hellman secret x and public value g^x mod p.
class DhKeyPair {
public:
    DhKeyPair(const DhGroup& group, std::size_t secret_bytes);
    const BIGNUM* Public() const { return pub_.get(); }
    // K = peer^x mod p; the peer value must lie strictly between 0 and p.
    BnPtr Agree(const BIGNUM* peer) const;

private:
    const DhGroup& group_;
    BnPtr secret_;
    BnPtr pub_;
};

// One side's ephemeral ECDH key.
class EcdhKeyPair {
public:
    explicit EcdhKeyPair(const char* curve);
    const std::vector<std::uint8_t>& Public() const { return pub_; }
    // The shared secret as the unsigned big-endian bytes that go into K's mpint.
    std::vector<std::uint8_t> Agree(const std::string& peer) const;

private:
    std::string curve_;
    crypto::PKeyPtr key_;
    std::vector<std::uint8_t> pub_;
};

// RFC 4253 7.2: HASH(K || H || letter || session_id), extended with HASH(K || H || K1 ...).
// `k_mpint` is K already encoded as an mpint.
std::vector<std::uint8_t> DeriveKey(crypto::DigestAlg digest, const std::vector<std::uint8_t>& k_mpint,
                                    const std::vector<std::uint8_t>& h, char letter,
                                    const std::vector<std::uint8_t>& session_id, std::size_t len);

}  // namespace quay::ssh
