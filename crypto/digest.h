// Message digests (MD5, SHA-1, SHA-2) and HMAC over them, one-shot and incremental.
#pragma once

#include "crypto/error.h"

namespace quay::crypto {

enum class DigestAlg { Md5, Sha1, Sha256, Sha384, Sha512 };

const EVP_MD* DigestMd(DigestAlg alg);
std::size_t DigestSize(DigestAlg alg);

Bytes Digest(DigestAlg alg, ByteView data);
inline Bytes Digest(DigestAlg alg, std::string_view data) { return Digest(alg, AsBytes(data)); }

// Lower-case hexadecimal text of some bytes.
std::string ToHex(ByteView data);

class Hasher {
public:
    explicit Hasher(DigestAlg alg);
    Hasher(const Hasher& other);
    Hasher& operator=(const Hasher&) = delete;
    Hasher& Update(ByteView data);
    Hasher& Update(std::string_view data) { return Update(AsBytes(data)); }
    // The digest of everything given so far; the hasher starts over afterwards.
    Bytes Final();
    std::size_t Size() const { return DigestSize(alg_); }

private:
    DigestAlg alg_;
    MdCtxPtr ctx_;
};

Bytes Hmac(DigestAlg alg, ByteView key, ByteView data);

// Keyed once; Final() gives the MAC and re-arms the same key for the next message, which is
// what a per-packet MAC needs.
class HmacCtx {
public:
    HmacCtx(DigestAlg alg, ByteView key);
    ~HmacCtx();
    HmacCtx(const HmacCtx&) = delete;
    HmacCtx& operator=(const HmacCtx&) = delete;
    HmacCtx& Update(ByteView data);
    Bytes Final();
    std::size_t Size() const { return DigestSize(alg_); }

private:
    void Rearm();
    DigestAlg alg_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quay::crypto
