// Block ciphers (AES, Triple DES, Blowfish, CAST-128) in ECB, CBC and CTR mode without padding.
// Counter mode for the 64-bit-block ciphers, which OpenSSL lacks, is built here over ECB.
#pragma once

#include "crypto/error.h"

namespace quay::crypto {

enum class CipherAlg { Aes128, Aes192, Aes256, TripleDes, Blowfish, Cast128 };
enum class CipherMode { Ecb, Cbc, Ctr };

std::size_t BlockSize(CipherAlg alg);
// The usual key length; Blowfish and CAST-128 also take other lengths (see Cipher).
std::size_t DefaultKeySize(CipherAlg alg);

class Cipher {
public:
    // key: DefaultKeySize bytes, or for Blowfish 4..56 and for CAST-128 5..16 bytes.
    // iv: one block for CBC and CTR (the initial counter for CTR), empty for ECB.
    Cipher(CipherAlg alg, CipherMode mode, bool encrypt, ByteView key, ByteView iv);
    ~Cipher();
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // ECB and CBC need whole blocks; CTR takes any length and keeps its place in the
    // key stream across calls. in and out may be the same buffer.
    void Update(const std::uint8_t* in, std::uint8_t* out, std::size_t n);
    Bytes Update(ByteView in);

    CipherAlg Alg() const { return alg_; }
    CipherMode Mode() const { return mode_; }
    std::size_t Block() const { return BlockSize(alg_); }

private:
    CipherAlg alg_;
    CipherMode mode_;
    CipherCtxPtr ctx_;
    // Software counter mode (64-bit block ciphers): the counter block and the unused rest
    // of the current key-stream block.
    bool soft_ctr_ = false;
    std::uint8_t counter_[16] = {};
    std::uint8_t stream_[16] = {};
    std::size_t stream_pos_ = 0;
};

}  // namespace quay::crypto
