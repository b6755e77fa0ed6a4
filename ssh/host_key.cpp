// SSH public-key blobs and signatures over OpenSSL.
#include "ssh/host_key.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <cstring>

#include "crypto/error.h"
#include "ssh/ssh_error.h"

namespace quay::ssh {
namespace {

// These deleters let unique_ptr free each OpenSSL object on every path, including when Fail or
// ThrowOpenSslError throws.
struct Free {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
    void operator()(DSA_SIG* s) const { DSA_SIG_free(s); }
};

// Each row links an SSH curve identifier, its OpenSSL group name and the hash its ECDSA signatures
// use.
struct CurveRow {
    const char* ssh;           // "nistp256"
    const char* ossl;          // OpenSSL group name
    crypto::DigestAlg digest;  // signature hash
};
constexpr CurveRow kCurves[] = {
    {"nistp256", "prime256v1", crypto::DigestAlg::Sha256},
    {"nistp384", "secp384r1", crypto::DigestAlg::Sha384},
    {"nistp521", "secp521r1", crypto::DigestAlg::Sha512},
};

// Both OpenSSL group names and the NIST names are accepted; for example, "secp384r1" and "P-384"
// both give the nistp384 row. Any other curve gives nullptr.
const CurveRow* CurveByOssl(std::string_view name) {
    for (const auto& c : kCurves)
        if (name == c.ossl || (name == "P-256" && c.ossl == kCurves[0].ossl)) return &c;
    if (name == "P-384") return &kCurves[1];
    if (name == "P-521") return &kCurves[2];
    return nullptr;
}

const CurveRow* CurveBySsh(std::string_view name) {
    for (const auto& c : kCurves)
        if (name == c.ssh) return &c;
    return nullptr;
}

// The hash of a signature algorithm (Ed25519 ignores it: its scheme has its own).
crypto::DigestAlg DigestOf(std::string_view algorithm) {
    // Unknown names, including plain "ssh-rsa" and "ssh-dss", fall through to SHA-1. For ECDSA the
    // curve suffix chooses the hash; for example, "ecdsa-sha2-nistp521" gives SHA-512.
    if (algorithm == "rsa-sha2-256") return crypto::DigestAlg::Sha256;
    if (algorithm == "rsa-sha2-512") return crypto::DigestAlg::Sha512;
    if (algorithm.starts_with("ecdsa-sha2-")) {
        // 11 is the length of "ecdsa-sha2-", so substr leaves just the curve name.
        const CurveRow* c = CurveBySsh(algorithm.substr(11));
        if (c) return c->digest;
    }
    return crypto::DigestAlg::Sha1;
}

// Left-pads the number with zeros to exactly `width` bytes. BN_bn2binpad fails, and this throws,
// if the number needs more than that.
std::vector<std::uint8_t> BnBytes(const BIGNUM* bn, int width) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width));
    if (BN_bn2binpad(bn, out.data(), width) < 0) crypto::ThrowOpenSslError("BN_bn2binpad");
    return out;
}

// Any failure, including a missing parameter list or context, is reported as end of data.
crypto::PKeyPtr FromParams(const char* type, OSSL_PARAM_BLD* bld) {
    std::unique_ptr<OSSL_PARAM, Free> params(OSSL_PARAM_BLD_to_param(bld));
    std::unique_ptr<EVP_PKEY_CTX, Free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* k = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        Fail(SshErrorCode::seEndOfData, msg::kEndOfData);
    return crypto::PKeyPtr(k);
}

// The magnitude bytes of a non-negative mpint.
std::string_view MPIntMagnitude(net::WireReader& r) {
    std::string_view s = r.StringView();
    if (!s.empty() && (static_cast<std::uint8_t>(s[0]) & 0x80))
        Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
    while (!s.empty() && s[0] == 0) s.remove_prefix(1);
    return s;
}

}  // namespace

void WriteMPInt(net::WireWriter& w, const BIGNUM* bn) {
    // The number is written from its minimal big-endian bytes; zero has no bytes and is written
    // from an empty buffer.
    std::vector<std::uint8_t> b(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    w.MPIntUnsigned(b.data(), b.size());
}

BnPtr ReadMPInt(net::WireReader& r) {
    const std::string_view s = r.StringView();
    // SECURITY: negative values are never valid for the numbers SSH sends us.
    if (!s.empty() && (static_cast<std::uint8_t>(s[0]) & 0x80))
        Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
    // An empty string gives zero, and leading zero bytes are accepted as they stand.
    return BnPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), nullptr));
}

// The public blob is built once here: the name string first, then that type's fields in blob
// order. For example, RSA writes e before n, and DSA writes p, q, g, then the public value.
SshKey::SshKey(crypto::PKey key) : key_(std::move(key)) {
    net::WireWriter w;
    auto mpint = [&w](const crypto::Bytes& b) { w.MPIntUnsigned(b.data(), b.size()); };
    switch (key_.Type()) {
        case crypto::PKeyType::Rsa:
            kind_ = aaRSA;
            blob_name_ = "ssh-rsa";
            w.String(blob_name_);
            mpint(key_.BigNumber("e"));
            mpint(key_.BigNumber("n"));
            break;
        case crypto::PKeyType::Dsa:
            kind_ = aaDSA;
            blob_name_ = "ssh-dss";
            w.String(blob_name_);
            for (const char* n : {"p", "q", "g", "pub"}) mpint(key_.BigNumber(n));
            break;
        case crypto::PKeyType::Ec: {
            // ECDSA and Ed25519 share the kind aaEC, so Sign and Verify tell them apart by
            // blob_name_.
            kind_ = aaEC;
            const CurveRow* c = CurveByOssl(key_.CurveName());
            // SECURITY: only the three curves SSH names are served.
            if (!c) Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
            blob_name_ = std::string("ecdsa-sha2-") + c->ssh;
            // The ECDSA blob names the curve twice, once in the key name and once as its own
            // string, before the point octets.
            w.String(blob_name_).String(c->ssh).String(key_.PublicOctets());
            break;
        }
        case crypto::PKeyType::Ed25519:
            kind_ = aaEC;
            blob_name_ = "ssh-ed25519";
            w.String(blob_name_).String(key_.PublicOctets());
            break;
        default: Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
    }
    blob_ = w.Take();
}

std::shared_ptr<SshKey> SshKey::FromBlob(std::string_view blob) {
    net::WireReader r(blob, "public key blob");
    const std::string name = r.String();
    std::unique_ptr<OSSL_PARAM_BLD, Free> bld(OSSL_PARAM_BLD_new());
    crypto::PKeyPtr key;
    // This branch reads raw magnitudes, not BIGNUMs, and returns after its own end check, so bld
    // is not used here.
    if (name == "ssh-rsa") {
        const std::string_view e = MPIntMagnitude(r), n = MPIntMagnitude(r);
        r.ExpectEnd();
        return std::make_shared<SshKey>(crypto::PKey::FromRsaComponents(crypto::AsBytes(n), crypto::AsBytes(e)));
    } else if (name == "ssh-dss") {
        BnPtr p = ReadMPInt(r), q = ReadMPInt(r), g = ReadMPInt(r), y = ReadMPInt(r);
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, q.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get());
        key = FromParams("DSA", bld.get());
    } else if (name.starts_with("ecdsa-sha2-")) {
        const std::string curve = r.String();
        const std::string_view point = r.StringView();
        const CurveRow* c = CurveBySsh(curve);
        // The curve string must equal the name's suffix, so a blob named nistp256 that carries
        // nistp384 is rejected.
        if (!c || name.substr(11) != curve) Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, c->ossl, 0);
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
        key = FromParams("EC", bld.get());
    } else if (name == "ssh-ed25519") {
        const std::string_view pub = r.StringView();
        // An Ed25519 public key must be exactly 32 bytes, and any other length is refused before
        // OpenSSL sees it.
        if (pub.size() != 32) Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
        key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(pub.data()), 32));
        if (!key) Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
    } else {
        Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
    }
    // Bytes left over after the key fields make the blob malformed.
    r.ExpectEnd();
    return std::make_shared<SshKey>(crypto::PKey(std::move(key), false));
}

std::vector<std::string> SshKey::SignatureNames() const {
    // RSA keys offer the SHA-2 names before ssh-rsa. Every other kind signs only under its blob
    // name.
    if (kind_ == aaRSA) return {"rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"};
    return {blob_name_};
}

std::vector<std::uint8_t> SshKey::Sign(std::string_view algorithm, const std::uint8_t* data, std::size_t len) const {
    const crypto::Bytes sig = key_.Sign(DigestOf(algorithm), crypto::ByteView(data, len));
    net::WireWriter out;
    out.String(algorithm);
    // RSA and Ed25519 signatures go into the blob exactly as the key produced them.
    if (kind_ == aaRSA || blob_name_ == "ssh-ed25519") {
        out.String(sig);
        return out.Take();
    }
    // DSA and ECDSA come out DER-encoded; SSH wants r and s.
    const unsigned char* p = sig.data();
    if (kind_ == aaDSA) {
        std::unique_ptr<DSA_SIG, Free> ds(d2i_DSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
        if (!ds) crypto::ThrowOpenSslError("DSA signature");
        const BIGNUM *r = nullptr, *s = nullptr;
        DSA_SIG_get0(ds.get(), &r, &s);
        // The DSA blob is r followed by s, each padded to 20 bytes, 40 bytes in all, which matches
        // the 160-bit q that GenerateDsaKey uses.
        auto rb = BnBytes(r, 20), sb = BnBytes(s, 20);
        rb.insert(rb.end(), sb.begin(), sb.end());
        out.String(rb);
        return out.Take();
    }
    std::unique_ptr<ECDSA_SIG, Free> es(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    if (!es) crypto::ThrowOpenSslError("ECDSA signature");
    // For ECDSA, r and s become two mpints inside one inner string.
    net::WireWriter inner;
    WriteMPInt(inner, ECDSA_SIG_get0_r(es.get()));
    WriteMPInt(inner, ECDSA_SIG_get0_s(es.get()));
    out.String(inner.Data());
    return out.Take();
}

bool SshKey::Verify(std::string_view algorithm, const std::uint8_t* data, std::size_t len,
                    std::string_view signature_blob) const {
    net::WireReader r(signature_blob, "signature blob");
    if (r.StringView() != algorithm) return false;
    const std::string_view raw = r.StringView();
    r.ExpectEnd();
    // The algorithm must match the key's kind. For aaEC it must also equal the blob name, so an
    // Ed25519 key rejects ECDSA names and a nistp256 key rejects ecdsa-sha2-nistp384.
    if (KindOfKeyAlgorithm(algorithm) != kind_) return false;
    if (kind_ == aaEC && blob_name_ != algorithm) return false;

    std::vector<std::uint8_t> der;
    if (kind_ == aaRSA || blob_name_ == "ssh-ed25519") {
        der.assign(raw.begin(), raw.end());
    } else if (kind_ == aaDSA) {
        if (raw.size() != 40) return false;
        std::unique_ptr<DSA_SIG, Free> ds(DSA_SIG_new());
        const auto* u = reinterpret_cast<const unsigned char*>(raw.data());
        DSA_SIG_set0(ds.get(), BN_bin2bn(u, 20, nullptr), BN_bin2bn(u + 20, 20, nullptr));
        unsigned char* out = nullptr;
        const int n = i2d_DSA_SIG(ds.get(), &out);
        if (n <= 0) return false;
        der.assign(out, out + n);
        OPENSSL_free(out);
    } else {
        net::WireReader inner(raw, "ECDSA signature");
        BnPtr rr = ReadMPInt(inner), ss = ReadMPInt(inner);
        inner.ExpectEnd();
        std::unique_ptr<ECDSA_SIG, Free> es(ECDSA_SIG_new());
        ECDSA_SIG_set0(es.get(), rr.release(), ss.release());
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(es.get(), &out);
        if (n <= 0) return false;
        der.assign(out, out + n);
        OPENSSL_free(out);
    }
    // A crypto error during verification counts as a mismatch. A malformed blob can still throw
    // from the readers above.
    try {
        return key_.Verify(DigestOf(algorithm), crypto::ByteView(data, len), der);
    } catch (const crypto::CryptoError&) {
        return false;
    }
}

crypto::PKey GenerateDsaKey() {
    std::unique_ptr<EVP_PKEY_CTX, Free> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* params = nullptr;
    // Parameters with a 1024-bit p and a 160-bit q are generated first, then the key is made from
    // them.
    if (EVP_PKEY_paramgen_init(pctx.get()) != 1 || EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) != 1 || EVP_PKEY_paramgen(pctx.get(), &params) != 1)
        crypto::ThrowOpenSslError("DSA parameters");
    crypto::PKeyPtr p(params);
    std::unique_ptr<EVP_PKEY_CTX, Free> kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
    EVP_PKEY* k = nullptr;
    if (EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &k) != 1)
        crypto::ThrowOpenSslError("DSA key");
    return crypto::PKey(crypto::PKeyPtr(k), true);
}

}  // namespace quay::ssh
