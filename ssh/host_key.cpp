// SSH public-key blobs and signatures over OpenSSL.
#include "ssh/host_key.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <cstring>

#include "ssh/ssh_error.h"

namespace quay::ssh {
namespace {

struct Free {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
    void operator()(DSA_SIG* s) const { DSA_SIG_free(s); }
};

[[noreturn]] void OpenSslFail(const char* what) {
    const unsigned long e = ERR_get_error();
    char buf[256] = "unknown";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    Fail(TEngineErrorCode::seInternalError, std::string(what) + ": " + buf);
}

TBnPtr GetBn(EVP_PKEY* k, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1) OpenSslFail(name);
    return TBnPtr(bn);
}

struct CurveRow {
    const char* ssh;      // "nistp256"
    const char* ossl;     // OpenSSL group name
    const char* digest;   // signature hash
};
constexpr CurveRow kCurves[] = {
    {"nistp256", "prime256v1", "SHA256"},
    {"nistp384", "secp384r1", "SHA384"},
    {"nistp521", "secp521r1", "SHA512"},
};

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

// The hash of a signature algorithm; nullptr for Ed25519 (its own scheme).
const char* DigestOf(std::string_view algorithm) {
    if (algorithm == "rsa-sha2-256") return "SHA256";
    if (algorithm == "rsa-sha2-512") return "SHA512";
    if (algorithm == "ssh-rsa" || algorithm == "ssh-dss") return "SHA1";
    if (algorithm.starts_with("ecdsa-sha2-")) {
        const CurveRow* c = CurveBySsh(algorithm.substr(11));
        return c ? c->digest : nullptr;
    }
    return nullptr;
}

std::vector<std::uint8_t> BnBytes(const BIGNUM* bn, int width) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width));
    if (BN_bn2binpad(bn, out.data(), width) < 0) OpenSslFail("BN_bn2binpad");
    return out;
}

TPkeyPtr FromParams(const char* type, OSSL_PARAM_BLD* bld) {
    std::unique_ptr<OSSL_PARAM, Free> params(OSSL_PARAM_BLD_to_param(bld));
    std::unique_ptr<EVP_PKEY_CTX, Free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* k = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        Fail(TEngineErrorCode::seEndOfData, msg::kEndOfData);
    return TPkeyPtr(k);
}

}  // namespace

void WriteMPInt(net::WireWriter& w, const BIGNUM* bn) {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    w.MPIntUnsigned(b.data(), b.size());
}

TBnPtr ReadMPInt(net::WireReader& r) {
    const std::string_view s = r.StringView();
    // SECURITY: negative values are never valid for the numbers SSH sends us.
    if (!s.empty() && (static_cast<std::uint8_t>(s[0]) & 0x80))
        Fail(TEngineErrorCode::seInvalidMessage, msg::kInvalidMessage);
    return TBnPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), nullptr));
}

TSshKey::TSshKey(TPkeyPtr key) : key_(std::move(key)) {
    net::WireWriter w;
    EVP_PKEY* k = key_.get();
    if (EVP_PKEY_is_a(k, "RSA")) {
        kind_ = aaRSA;
        blob_name_ = "ssh-rsa";
        w.String(blob_name_);
        WriteMPInt(w, GetBn(k, OSSL_PKEY_PARAM_RSA_E).get());
        WriteMPInt(w, GetBn(k, OSSL_PKEY_PARAM_RSA_N).get());
    } else if (EVP_PKEY_is_a(k, "DSA")) {
        kind_ = aaDSA;
        blob_name_ = "ssh-dss";
        w.String(blob_name_);
        for (const char* n : {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY})
            WriteMPInt(w, GetBn(k, n).get());
    } else if (EVP_PKEY_is_a(k, "EC")) {
        kind_ = aaEC;
        char group[64] = {0};
        if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1)
            Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
        const CurveRow* c = CurveByOssl(group);
        if (!c) Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
        blob_name_ = std::string("ecdsa-sha2-") + c->ssh;
        std::uint8_t point[256];
        std::size_t n = 0;
        EVP_PKEY_set_utf8_string_param(k, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
        if (EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &n) != 1)
            OpenSslFail("EC public key");
        w.String(blob_name_).String(c->ssh).String(std::string_view(reinterpret_cast<char*>(point), n));
    } else if (EVP_PKEY_is_a(k, "ED25519")) {
        kind_ = aaEC;
        blob_name_ = "ssh-ed25519";
        std::uint8_t pub[32];
        std::size_t n = sizeof pub;
        if (EVP_PKEY_get_raw_public_key(k, pub, &n) != 1) OpenSslFail("Ed25519 public key");
        w.String(blob_name_).String(std::string_view(reinterpret_cast<char*>(pub), n));
    } else {
        Fail(TEngineErrorCode::seInternalError, msg::kInternalError);
    }
    blob_ = w.Take();
}

std::shared_ptr<TSshKey> TSshKey::FromBlob(std::string_view blob) {
    net::WireReader r(blob, "public key blob");
    const std::string name = r.String();
    std::unique_ptr<OSSL_PARAM_BLD, Free> bld(OSSL_PARAM_BLD_new());
    TPkeyPtr key;
    if (name == "ssh-rsa") {
        TBnPtr e = ReadMPInt(r), n = ReadMPInt(r);
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
        key = FromParams("RSA", bld.get());
    } else if (name == "ssh-dss") {
        TBnPtr p = ReadMPInt(r), q = ReadMPInt(r), g = ReadMPInt(r), y = ReadMPInt(r);
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, q.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get());
        key = FromParams("DSA", bld.get());
    } else if (name.starts_with("ecdsa-sha2-")) {
        const std::string curve = r.String();
        const std::string_view point = r.StringView();
        const CurveRow* c = CurveBySsh(curve);
        if (!c || name.substr(11) != curve) Fail(TEngineErrorCode::seInvalidMessage, msg::kInvalidMessage);
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, c->ossl, 0);
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
        key = FromParams("EC", bld.get());
    } else if (name == "ssh-ed25519") {
        const std::string_view pub = r.StringView();
        if (pub.size() != 32) Fail(TEngineErrorCode::seInvalidMessage, msg::kInvalidMessage);
        key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(pub.data()), 32));
        if (!key) Fail(TEngineErrorCode::seInvalidMessage, msg::kInvalidMessage);
    } else {
        Fail(TEngineErrorCode::seInvalidMessage, msg::kInvalidMessage);
    }
    r.ExpectEnd();
    return std::make_shared<TSshKey>(std::move(key));
}

std::vector<std::string> TSshKey::SignatureNames() const {
    if (kind_ == aaRSA) return {"rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"};
    return {blob_name_};
}

std::vector<std::uint8_t> TSshKey::Sign(std::string_view algorithm, const std::uint8_t* data,
                                        std::size_t len) const {
    const char* digest = DigestOf(algorithm);
    std::unique_ptr<EVP_MD_CTX, Free> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit_ex(md.get(), &pctx, digest, nullptr, nullptr, key_.get(), nullptr) != 1)
        OpenSslFail("sign init");
    std::size_t sig_len = 0;
    if (EVP_DigestSign(md.get(), nullptr, &sig_len, data, len) != 1) OpenSslFail("sign");
    std::vector<std::uint8_t> sig(sig_len);
    if (EVP_DigestSign(md.get(), sig.data(), &sig_len, data, len) != 1) OpenSslFail("sign");
    sig.resize(sig_len);

    net::WireWriter out;
    out.String(algorithm);
    if (kind_ == aaRSA || blob_name_ == "ssh-ed25519") {
        out.String(sig);
        return out.Take();
    }
    // DSA and ECDSA come out of OpenSSL DER-encoded; SSH wants r and s.
    const unsigned char* p = sig.data();
    if (kind_ == aaDSA) {
        std::unique_ptr<DSA_SIG, Free> ds(d2i_DSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
        if (!ds) OpenSslFail("DSA signature");
        const BIGNUM *r = nullptr, *s = nullptr;
        DSA_SIG_get0(ds.get(), &r, &s);
        auto rb = BnBytes(r, 20), sb = BnBytes(s, 20);
        rb.insert(rb.end(), sb.begin(), sb.end());
        out.String(rb);
        return out.Take();
    }
    std::unique_ptr<ECDSA_SIG, Free> es(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    if (!es) OpenSslFail("ECDSA signature");
    net::WireWriter inner;
    WriteMPInt(inner, ECDSA_SIG_get0_r(es.get()));
    WriteMPInt(inner, ECDSA_SIG_get0_s(es.get()));
    out.String(inner.Data());
    return out.Take();
}

bool TSshKey::Verify(std::string_view algorithm, const std::uint8_t* data, std::size_t len,
                     std::string_view signature_blob) const {
    net::WireReader r(signature_blob, "signature blob");
    if (r.StringView() != algorithm) return false;
    const std::string_view raw = r.StringView();
    r.ExpectEnd();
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
        TBnPtr rr = ReadMPInt(inner), ss = ReadMPInt(inner);
        inner.ExpectEnd();
        std::unique_ptr<ECDSA_SIG, Free> es(ECDSA_SIG_new());
        ECDSA_SIG_set0(es.get(), rr.release(), ss.release());
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(es.get(), &out);
        if (n <= 0) return false;
        der.assign(out, out + n);
        OPENSSL_free(out);
    }
    std::unique_ptr<EVP_MD_CTX, Free> md(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit_ex(md.get(), nullptr, DigestOf(algorithm), nullptr, nullptr, key_.get(), nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    const bool ok = EVP_DigestVerify(md.get(), der.data(), der.size(), data, len) == 1;
    ERR_clear_error();
    return ok;
}

TPkeyPtr GenerateKey(std::string_view type, int bits) {
    EVP_PKEY* k = nullptr;
    if (type == "rsa") {
        k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    } else if (type == "ecdsa") {
        const char* group = bits == 384 ? "secp384r1" : bits == 521 ? "secp521r1" : "prime256v1";
        k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group);
    } else if (type == "ed25519") {
        k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    } else if (type == "dsa") {
        std::unique_ptr<EVP_PKEY_CTX, Free> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
        EVP_PKEY* params = nullptr;
        if (EVP_PKEY_paramgen_init(pctx.get()) != 1 || EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) != 1 ||
            EVP_PKEY_paramgen(pctx.get(), &params) != 1)
            OpenSslFail("DSA parameters");
        TPkeyPtr p(params);
        std::unique_ptr<EVP_PKEY_CTX, Free> kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
        if (EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &k) != 1) OpenSslFail("DSA key");
    }
    if (!k) OpenSslFail("key generation");
    return TPkeyPtr(k);
}

}  // namespace quay::ssh
