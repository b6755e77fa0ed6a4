// Cipher and MAC state of one direction of the binary packet protocol. Ciphers run on the
// crypto library's block ciphers; the MAC uses EVP_MAC directly because the SSH MAC table
// needs HMAC-SHA-224, which the crypto library's HMAC does not offer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ssh/ssh_algorithms.h"

namespace quay::crypto {
class Cipher;
}

namespace quay::ssh {

struct CipherParams {
    std::size_t key_len;
    std::size_t block_len;  // the unit the padded packet is aligned to
    std::size_t iv_len;     // bytes of IV derived at a key exchange (0: none)
    std::size_t tag_len;    // authentication tag of an AEAD cipher (0: a MAC is used)
};
CipherParams CipherInfo(TSymmetricAlgorithm a);

struct MacParams {
    std::size_t key_len;
    std::size_t mac_len;
    bool etm;
};
MacParams MacInfo(THMACAlgorithm a);

// The block and stream ciphers; the AEAD ciphers are PacketAead (packet_aead.h).
class PacketCipher {
public:
    PacketCipher(TSymmetricAlgorithm algorithm, bool encrypt, const std::vector<std::uint8_t>& key,
                 const std::vector<std::uint8_t>& iv);
    ~PacketCipher();
    PacketCipher(const PacketCipher&) = delete;
    PacketCipher& operator=(const PacketCipher&) = delete;

    std::size_t BlockSize() const { return block_; }
    bool Cbc() const { return cbc_; }
    // Transforms `len` bytes in place; `len` is a multiple of the block size.
    void Apply(std::uint8_t* data, std::size_t len);

private:
    std::size_t block_;
    bool cbc_;
    std::unique_ptr<crypto::Cipher> cipher_;
};

class PacketMac {
public:
    PacketMac(THMACAlgorithm algorithm, const std::vector<std::uint8_t>& key);
    ~PacketMac();
    PacketMac(const PacketMac&) = delete;
    PacketMac& operator=(const PacketMac&) = delete;

    std::size_t Size() const { return info_.mac_len; }
    bool Etm() const { return info_.etm; }
    // MAC over uint32 sequence number followed by `len` bytes of `data`.
    void Compute(std::uint32_t seq, const std::uint8_t* data, std::size_t len, std::uint8_t* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    MacParams info_;
};

}  // namespace quay::ssh
