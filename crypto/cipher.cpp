// Symmetric ciphers over OpenSSL's EVP interface, with a software counter mode for the
// ciphers that OpenSSL only offers in ECB/CBC.
#include "crypto/cipher.h"

#include <cstring>
#include <mutex>

#include <openssl/core_names.h>

namespace quay::crypto {

// Block length in bytes: 16 for the three AES sizes and 8 for Triple DES, Blowfish and CAST-128.
// An enum value outside the switch throws.
std::size_t BlockSize(CipherAlg alg) {
    switch (alg) {
        case CipherAlg::Aes128:
        case CipherAlg::Aes192:
        case CipherAlg::Aes256: return 16;
        case CipherAlg::TripleDes:
        case CipherAlg::Blowfish:
        case CipherAlg::Cast128: return 8;
    }
    throw CryptoError("unknown cipher");
}

std::size_t DefaultKeySize(CipherAlg alg) {
    switch (alg) {
        case CipherAlg::Aes128: return 16;
        case CipherAlg::Aes192: return 24;
        case CipherAlg::Aes256: return 32;
        case CipherAlg::TripleDes: return 24;
        case CipherAlg::Blowfish: return 16;
        case CipherAlg::Cast128: return 16;
    }
    throw CryptoError("unknown cipher");
}

namespace {

const char* OpenSslName(CipherAlg alg, CipherMode mode) {
    // Rows follow the order of CipherAlg and columns the order of CipherMode, because both enums
    // are cast straight to indices. A nullptr entry marks a counter mode that the constructor
    // builds in software over ECB.
    static const char* const names[6][3] = {{"AES-128-ECB", "AES-128-CBC", "AES-128-CTR"},
                                            {"AES-192-ECB", "AES-192-CBC", "AES-192-CTR"},
                                            {"AES-256-ECB", "AES-256-CBC", "AES-256-CTR"},
                                            {"DES-EDE3-ECB", "DES-EDE3-CBC", nullptr},
                                            {"BF-ECB", "BF-CBC", nullptr},
                                            {"CAST5-ECB", "CAST5-CBC", nullptr}};
    return names[static_cast<int>(alg)][static_cast<int>(mode)];
}

// Fetched cipher implementations are cached for the life of the process: fetching is
// costly and the objects are immutable and shareable between threads.
struct CipherCache {
    std::mutex mu;
    std::vector<std::pair<std::string, EVP_CIPHER*>> entries;
    ~CipherCache() {
        for (auto& e : entries) EVP_CIPHER_free(e.second);
    }
};

// Searches the cache linearly under the mutex. On a miss it fetches the implementation and appends
// it, holding the lock across the fetch so two threads cannot add the same name twice. Entries
// stay until the process exits.
const EVP_CIPHER* FetchCipher(const char* name) {
    EnsureProviders();
    // Made after OpenSSL's own initialisation, so it is destroyed before OpenSSL cleans up.
    static CipherCache cache;
    std::lock_guard<std::mutex> lock(cache.mu);
    for (auto& [n, c] : cache.entries)
        if (n == name) return c;
    EVP_CIPHER* c = check(EVP_CIPHER_fetch(nullptr, name, nullptr), std::string("EVP_CIPHER_fetch ") + name);
    cache.entries.emplace_back(name, c);
    return c;
}

// Blowfish takes 4 to 56 bytes and CAST-128 takes 5 to 16. Every other algorithm needs exactly
// DefaultKeySize, for example 24 bytes for Triple DES.
bool KeyLengthAllowed(CipherAlg alg, std::size_t n) {
    switch (alg) {
        case CipherAlg::Blowfish: return n >= 4 && n <= 56;
        case CipherAlg::Cast128: return n >= 5 && n <= 16;
        default: return n == DefaultKeySize(alg);
    }
}

}  // namespace

Cipher::Cipher(CipherAlg alg, CipherMode mode, bool encrypt, ByteView key, ByteView iv)
    : alg_(alg), mode_(mode), ctx_(check(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new")) {
    const std::size_t block = BlockSize(alg);
    if (!KeyLengthAllowed(alg, key.size())) throw CryptoError("cipher key has the wrong length");
    // ECB must get an empty IV, while CBC and CTR need exactly one block, for example 16 bytes for
    // AES or 8 for Blowfish.
    if (mode == CipherMode::Ecb ? !iv.empty() : iv.size() != block) throw CryptoError("cipher IV has the wrong length");
    const char* name = OpenSslName(alg, mode);
    soft_ctr_ = name == nullptr;
    // For Triple DES, Blowfish and CAST-128 in CTR, the ECB cipher is loaded instead and the IV
    // becomes the first counter block. OpenSSL itself is given no IV.
    if (soft_ctr_) {
        name = OpenSslName(alg, CipherMode::Ecb);
        std::memcpy(counter_, iv.data(), block);
        stream_pos_ = block;  // no key stream yet
        encrypt = true;       // counter mode only ever encrypts the counter
    }
    const EVP_CIPHER* cipher = FetchCipher(name);
    // This first init only selects the cipher, so the key length can still be changed. The second
    // init below then supplies the key and IV.
    check(EVP_CipherInit_ex2(ctx_.get(), cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr), "EVP_CipherInit_ex2");
    // This is needed for Blowfish and CAST-128 keys whose length differs from OpenSSL's default
    // for that cipher.
    if (static_cast<std::size_t>(EVP_CIPHER_CTX_get_key_length(ctx_.get())) != key.size())
        check(EVP_CIPHER_CTX_set_key_length(ctx_.get(), static_cast<int>(key.size())), "EVP_CIPHER_CTX_set_key_length");
    // With padding off, every call gives back exactly as many bytes as it takes, which Update
    // checks.
    check(EVP_CIPHER_CTX_set_padding(ctx_.get(), 0), "EVP_CIPHER_CTX_set_padding");
    check(EVP_CipherInit_ex2(ctx_.get(), nullptr, key.data(), soft_ctr_ || iv.empty() ? nullptr : iv.data(),
                             encrypt ? 1 : 0, nullptr),
          "EVP_CipherInit_ex2");
}

// Wipes the leftover key stream and the counter. The key itself is held by the OpenSSL context,
// which ctx_ frees.
Cipher::~Cipher() {
    OPENSSL_cleanse(stream_, sizeof stream_);
    OPENSSL_cleanse(counter_, sizeof counter_);
}

void Cipher::Update(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const std::size_t block = BlockSize(alg_);
    if (!soft_ctr_) {
        // Hardware CTR accepts partial blocks. ECB and CBC refuse them, for example 20 bytes for
        // AES.
        if (mode_ != CipherMode::Ctr && n % block != 0)
            throw CryptoError("cipher input is not a whole number of blocks");
        std::size_t done = 0;
        // EVP_CipherUpdate takes an int length; feed very large buffers in pieces.
        while (done < n) {
            // Pieces of at most 2^30 bytes keep each length within an int.
            const std::size_t piece = std::min<std::size_t>(n - done, 1u << 30);
            int outl = 0;
            check(EVP_CipherUpdate(ctx_.get(), out + done, &outl, in + done, static_cast<int>(piece)),
                  "EVP_CipherUpdate");
            // With padding off, each call must return as much as it was given; anything else is
            // treated as a failure.
            if (static_cast<std::size_t>(outl) != piece) throw CryptoError("cipher produced a short block");
            done += piece;
        }
        return;
    }
    // A new key-stream block is made only when the previous one is used up, so the position
    // carries across calls. With an 8-byte cipher, a 3-byte call uses bytes 0-2 of the first
    // block, and a following 10-byte call uses bytes 3-7 of it and 0-4 of the second.
    for (std::size_t i = 0; i < n; ++i) {
        if (stream_pos_ == block) {
            int outl = 0;
            // Encrypting the current counter gives the next key-stream block. The increment below
            // carries leftwards from the last byte, so ...00 FF becomes ...01 00, and all FF wraps
            // to zero.
            check(EVP_CipherUpdate(ctx_.get(), stream_, &outl, counter_, static_cast<int>(block)), "EVP_CipherUpdate");
            // The counter is one big-endian number the size of a block (RFC 4344 section 4).
            for (std::size_t k = block; k-- > 0;)
                if (++counter_[k] != 0) break;
            stream_pos_ = 0;
        }
        out[i] = in[i] ^ stream_[stream_pos_++];
    }
}

// Allocates an output the same size as the input. The CTR position carries over exactly as in the
// pointer form.
Bytes Cipher::Update(ByteView in) {
    Bytes out(in.size());
    Update(in.data(), out.data(), in.size());
    return out;
}

}  // namespace quay::crypto
