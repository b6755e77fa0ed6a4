// chacha20-poly1305@openssh.com and AES-GCM over OpenSSL's ChaCha20, Poly1305 and AES-GCM.
#include "ssh/packet_aead.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "crypto/error.h"
#include "ssh/ssh_error.h"

namespace quay::ssh {
namespace {

using crypto::check;

std::uint32_t GetU32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

EVP_CIPHER* Fetch(const char* name) {
    crypto::EnsureProviders();
    return check(EVP_CIPHER_fetch(nullptr, name, nullptr), name);
}

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Runs an initialised stream or GCM context over `n` bytes in place.
void Run(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    int outl = 0;
    check(EVP_CipherUpdate(ctx, out, &outl, in, static_cast<int>(n)), "EVP_CipherUpdate");
}

// ---- chacha20-poly1305@openssh.com ------------------------------------------------
//
// The 64-byte key is two ChaCha20 keys: the first 32 bytes encrypt the payload, the last 32
// the length field. Both run with the packet's sequence number as a 64-bit big-endian nonce
// and a 64-bit block counter (the original ChaCha20 layout). Block 0 of the payload key's
// stream gives the one-time Poly1305 key; the payload starts at block 1. The tag covers the
// encrypted length field and the encrypted rest of the packet.
class ChaChaPoly final : public PacketAead {
public:
    explicit ChaChaPoly(const std::vector<std::uint8_t>& key)
        : PacketAead(8),
          cipher_(Fetch("ChaCha20")),
          main_(check(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new")),
          header_(check(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new")),
          mac_(check(EVP_MAC_fetch(nullptr, "POLY1305", nullptr), "POLY1305")),
          mac_ctx_(check(EVP_MAC_CTX_new(mac_.get()), "EVP_MAC_CTX_new")) {
        if (key.size() != 64) Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
        // Stream ciphers are their own inverse: both directions encrypt.
        check(EVP_EncryptInit_ex2(main_.get(), cipher_.get(), key.data(), nullptr, nullptr), "ChaCha20 key");
        check(EVP_EncryptInit_ex2(header_.get(), cipher_.get(), key.data() + 32, nullptr, nullptr), "ChaCha20 key");
    }

    ~ChaChaPoly() override { OPENSSL_cleanse(poly_key_, sizeof poly_key_); }

    std::uint32_t Length(std::uint32_t seq, const std::uint8_t* first4) override {
        std::uint8_t plain[4];
        Start(header_.get(), seq);
        Run(header_.get(), first4, plain, 4);
        return GetU32(plain);
    }

    void Seal(std::uint32_t seq, std::uint8_t* packet, std::size_t len, std::uint8_t* tag) override {
        StartPayload(seq);
        Start(header_.get(), seq);
        Run(header_.get(), packet, packet, 4);
        Run(main_.get(), packet + 4, packet + 4, len - 4);
        Poly(packet, len, tag);
    }

    bool Open(std::uint32_t seq, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag,
              bool check_tag) override {
        StartPayload(seq);
        std::uint8_t expected[kTagSize];
        Poly(packet, len, expected);
        if (check_tag && CRYPTO_memcmp(expected, tag, kTagSize) != 0) return false;
        Run(main_.get(), packet + 4, packet + 4, len - 4);
        return true;
    }

private:
    // Sets the stream of `ctx` to block 0 of nonce `seq`.
    static void Start(EVP_CIPHER_CTX* ctx, std::uint32_t seq) {
        // OpenSSL's 16-byte IV is the state's last four words: the 64-bit little-endian block
        // counter, then the nonce, here the sequence number as 8 big-endian bytes.
        std::uint8_t iv[16] = {};
        iv[12] = std::uint8_t(seq >> 24);
        iv[13] = std::uint8_t(seq >> 16);
        iv[14] = std::uint8_t(seq >> 8);
        iv[15] = std::uint8_t(seq);
        check(EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr), "ChaCha20 IV");
    }

    // Takes the Poly1305 key from block 0 and leaves the payload stream at block 1.
    void StartPayload(std::uint32_t seq) {
        static const std::uint8_t zeros[64] = {};
        Start(main_.get(), seq);
        Run(main_.get(), zeros, poly_key_, sizeof zeros);
    }

    void Poly(const std::uint8_t* data, std::size_t len, std::uint8_t* out) {
        std::size_t outl = 0;
        check(EVP_MAC_init(mac_ctx_.get(), poly_key_, 32, nullptr), "Poly1305 key");
        check(EVP_MAC_update(mac_ctx_.get(), data, len), "Poly1305");
        check(EVP_MAC_final(mac_ctx_.get(), out, &outl, kTagSize), "Poly1305");
    }

    std::unique_ptr<EVP_CIPHER, CipherFree> cipher_;
    crypto::CipherCtxPtr main_, header_;
    std::unique_ptr<EVP_MAC, CipherFree> mac_;
    std::unique_ptr<EVP_MAC_CTX, CipherFree> mac_ctx_;
    std::uint8_t poly_key_[64] = {};
};

// ---- aes128-gcm@openssh.com, aes256-gcm@openssh.com -------------------------------
//
// RFC 5647: the length field is additional authenticated data, the rest of the packet is
// encrypted; the 12-byte nonce is a 4-byte fixed field and an 8-byte invocation counter that
// starts at the derived IV and goes up by one per packet, wrapping within its 64 bits
// (section 7.1). The counter, not the sequence number, tells the packets apart.
class AesGcm final : public PacketAead {
public:
    AesGcm(bool aes256, bool encrypt, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv)
        : PacketAead(16),
          cipher_(Fetch(aes256 ? "AES-256-GCM" : "AES-128-GCM")),
          ctx_(check(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new")),
          encrypt_(encrypt) {
        if (key.size() != (aes256 ? 32u : 16u) || iv.size() != sizeof iv_)
            Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
        std::memcpy(iv_, iv.data(), sizeof iv_);
        check(EVP_CipherInit_ex2(ctx_.get(), cipher_.get(), key.data(), nullptr, encrypt ? 1 : 0, nullptr),
              "AES-GCM key");
    }

    std::uint32_t Length(std::uint32_t, const std::uint8_t* first4) override { return GetU32(first4); }

    void Seal(std::uint32_t, std::uint8_t* packet, std::size_t len, std::uint8_t* tag) override {
        Begin(packet);
        Run(ctx_.get(), packet + 4, packet + 4, len - 4);
        std::uint8_t none[16];
        int outl = 0;
        check(EVP_CipherFinal_ex(ctx_.get(), none, &outl), "AES-GCM");
        check(EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, int(kTagSize), tag), "AES-GCM tag");
        NextInvocation();
    }

    bool Open(std::uint32_t, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag, bool check_tag) override {
        Begin(packet);
        check(EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, int(kTagSize), const_cast<std::uint8_t*>(tag)),
              "AES-GCM tag");
        Run(ctx_.get(), packet + 4, packet + 4, len - 4);
        std::uint8_t none[16];
        int outl = 0;
        const bool ok = EVP_CipherFinal_ex(ctx_.get(), none, &outl) > 0;
        NextInvocation();
        return ok || !check_tag;
    }

private:
    void Begin(const std::uint8_t* length_field) {
        check(EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv_, encrypt_ ? 1 : 0, nullptr), "AES-GCM IV");
        int outl = 0;
        check(EVP_CipherUpdate(ctx_.get(), nullptr, &outl, length_field, 4), "AES-GCM length");
    }

    void NextInvocation() {
        for (std::size_t i = sizeof iv_; i-- > 4;)
            if (++iv_[i] != 0) break;
    }

    std::unique_ptr<EVP_CIPHER, CipherFree> cipher_;
    crypto::CipherCtxPtr ctx_;
    bool encrypt_;
    std::uint8_t iv_[12];
};

}  // namespace

std::unique_ptr<PacketAead> MakePacketAead(TSymmetricAlgorithm algorithm, bool encrypt,
                                           const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) {
    switch (algorithm) {
        case saChaCha20_Poly1305: return std::make_unique<ChaChaPoly>(key);
        case saAES128_gcm: return std::make_unique<AesGcm>(false, encrypt, key, iv);
        case saAES256_gcm: return std::make_unique<AesGcm>(true, encrypt, key, iv);
        default: Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
    }
}

}  // namespace quay::ssh
