// The packet ciphers that authenticate what they encrypt: chacha20-poly1305@openssh.com and
// aes128-gcm@openssh.com / aes256-gcm@openssh.com (RFC 5647 with the MAC implied). For both
// the 4-byte length field is not part of the padded unit: GCM leaves it in clear as additional
// authenticated data, chacha20-poly1305 encrypts it with a key of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ssh/ssh_algorithms.h"

namespace quay::ssh {

class PacketAead {
public:
    virtual ~PacketAead() = default;

    std::size_t BlockSize() const { return block_; }
    static constexpr std::size_t kTagSize = 16;

    // The packet length of the packet with sequence number `seq` from its first 4 wire bytes.
    virtual std::uint32_t Length(std::uint32_t seq, const std::uint8_t* first4) = 0;
    // Encrypts `len` bytes of `packet` (length field included) in place and writes the tag.
    virtual void Seal(std::uint32_t seq, std::uint8_t* packet, std::size_t len, std::uint8_t* tag) = 0;
    // Checks the tag and decrypts the bytes after the length field in place. A wrong tag
    // returns false (nothing is decrypted) unless `check_tag` is off.
    virtual bool Open(std::uint32_t seq, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag,
                      bool check_tag) = 0;

protected:
    explicit PacketAead(std::size_t block) : block_(block) {}

private:
    std::size_t block_;
};

// `key` and `iv` have the lengths CipherInfo gives for the algorithm.
std::unique_ptr<PacketAead> MakePacketAead(TSymmetricAlgorithm algorithm, bool encrypt,
                                           const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv);

}  // namespace quay::ssh
