// Public-key algorithms as SSH uses them: the key blobs of RFC 4253 6.6, RFC 5656 and
// RFC 8709, signatures with ssh-rsa / rsa-sha2-256 / rsa-sha2-512 (RFC 8332), ssh-dss,
// ecdsa-sha2-nistp* and ssh-ed25519. Serves the host key and public-key user authentication.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/pkey.h"
#include "net/wire.h"
#include "ssh/ssh_algorithms.h"

namespace quay::ssh {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

void WriteMPInt(net::WireWriter& w, const BIGNUM* bn);
// Reads an mpint that must not be negative.
BnPtr ReadMPInt(net::WireReader& r);

class SshKey {
public:
    // Takes over a key (private or public).
    explicit SshKey(crypto::PKey key);
    // A public key from its SSH blob; throws net::WireError or EEngineError when malformed.
    static std::shared_ptr<SshKey> FromBlob(std::string_view blob);

    TAsymmetricAlgorithm Kind() const { return kind_; }
    // "ssh-rsa", "ssh-dss", "ecdsa-sha2-nistp256"..., "ssh-ed25519": the blob's own name.
    const std::string& BlobName() const { return blob_name_; }
    // The host key algorithm names this key can sign with, in offer order.
    std::vector<std::string> SignatureNames() const;
    const std::vector<std::uint8_t>& PublicBlob() const { return blob_; }
    const crypto::PKey& Key() const { return key_; }

    // Signature blob: string algorithm name, string signature.
    std::vector<std::uint8_t> Sign(std::string_view algorithm, const std::uint8_t* data, std::size_t len) const;
    // Verifies a signature blob made with `algorithm` over `data`; false on any mismatch.
    bool Verify(std::string_view algorithm, const std::uint8_t* data, std::size_t len,
                std::string_view signature_blob) const;

private:
    crypto::PKey key_;
    TAsymmetricAlgorithm kind_ = aaRSA;
    std::string blob_name_;
    std::vector<std::uint8_t> blob_;
};

// A new DSA key (1024-bit, 160-bit q) for tests; the crypto library makes the other kinds.
crypto::PKey GenerateDsaKey();

}  // namespace quay::ssh
