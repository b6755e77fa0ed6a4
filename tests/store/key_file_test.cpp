// Key item files against the openssl command line: what the storage writes with AES-128 or
// Triple DES, openssl pkcs8 decrypts; what openssl writes (PBES2 naming its PRF, plain
// PKCS#8, PKCS#1, public keys) the storage reads. The PBES2 structure is pinned field by field.
#include <gtest/gtest.h>

#include "crypto/cipher.h"
#include "crypto/der.h"
#include "crypto/kdf.h"
#include "crypto/pem.h"
#include "store/engine_error.h"
#include "store/key_file.h"
#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using testing::ReadText;
using testing::RunCommand;
using testing::TempFolder;
using testing::WriteText;

std::string Modulus(const crypto::PKey& key) {
    std::string hex = crypto::ToHex(key.BigNumber("n"));
    for (char& c : hex) c = static_cast<char>(toupper(c));
    return "Modulus=" + hex + "\n";
}

// A key whose PrivateKeyInfo does or does not fill its last cipher block exactly.
// Key sizes step through multiples of 8 bits, since one size gives only a few DER lengths.
crypto::PKey KeyWithDerFit(std::size_t block, bool exact) {
    for (unsigned attempt = 0;; ++attempt) {
        crypto::PKey key = crypto::PKey::GenerateRsa(1024 + 8 * (attempt % 32));
        if ((key.ToPrivateKeyInfo().size() % block == 0) == exact) return key;
    }
}

TEST(KeyFile, OpensslReadsAes128AndTripleDesFiles) {
    TempFolder tmp;
    for (const auto& [alg, block] :
         {std::pair{saAES128_cbc, 16u}, std::pair{saTripleDES_cbc, 8u}, std::pair{saAES192_cbc, 16u}}) {
        const crypto::PKey key = KeyWithDerFit(block, false);
        const std::string path = tmp.Path("k.pem");
        WriteText(path, WritePrivateKeyFile(key, "pass phrase", alg));
        int status = 0;
        const std::string out = RunCommand(
            "openssl pkcs8 -in '" + path + "' -passin 'pass:pass phrase' 2>/dev/null | openssl rsa -noout -modulus",
            &status);
        EXPECT_EQ(status, 0) << "algorithm " << alg;
        EXPECT_EQ(out, Modulus(key)) << "algorithm " << alg;
        RunCommand("openssl pkcs8 -in '" + path + "' -passin pass:wrong >/dev/null 2>&1", &status);
        EXPECT_NE(status, 0);
    }
}

TEST(KeyFile, StructureHoldsNoPrfAndNoKeyLength) {
    const crypto::PKey key = crypto::PKey::GenerateRsa(1024);
    const auto pem = crypto::PemDecode(WritePrivateKeyFile(key, "pw", saAES256_cbc));
    ASSERT_TRUE(pem);
    EXPECT_EQ(pem->label, "ENCRYPTED PRIVATE KEY");
    crypto::DerReader top(pem->der);
    crypto::DerReader info = top.Sequence();
    crypto::DerReader alg = info.Sequence();
    EXPECT_EQ(alg.Oid(), "1.2.840.113549.1.5.13");
    crypto::DerReader pbes2 = alg.Sequence();
    crypto::DerReader kdf = pbes2.Sequence();
    EXPECT_EQ(kdf.Oid(), "1.2.840.113549.1.5.12");
    crypto::DerReader params = kdf.Sequence();
    const crypto::Bytes salt = params.OctetString();
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_EQ(params.SmallInteger(), 10000u);
    EXPECT_TRUE(params.Empty()) << "no key length and no PRF";
    crypto::DerReader scheme = pbes2.Sequence();
    EXPECT_EQ(scheme.Oid(), "2.16.840.1.101.3.4.1.42");
    const crypto::Bytes iv = scheme.OctetString();
    EXPECT_EQ(iv.size(), 16u);
    crypto::Bytes data = info.OctetString();
    info.ExpectEnd();

    // AES-256 with more than 2048 iterations derives its key with HMAC-SHA-256, although
    // the file names no function; the plain text is PrivateKeyInfo plus padding.
    const crypto::Bytes k = crypto::Pbkdf2(crypto::AsBytes("pw"), salt, 10000, crypto::DigestAlg::Sha256, 32);
    crypto::Cipher cbc(crypto::CipherAlg::Aes256, crypto::CipherMode::Cbc, false, k, iv);
    cbc.Update(data.data(), data.data(), data.size());
    const crypto::Bytes der = key.ToPrivateKeyInfo();
    ASSERT_GE(data.size(), der.size());
    EXPECT_TRUE(std::equal(der.begin(), der.end(), data.begin()));
    EXPECT_LT(data.size() - der.size(), 16u);
}

TEST(KeyFile, PaddingOnlyWhenTheLastBlockIsNotFull) {
    for (const auto& [alg, block] : {std::pair{saAES128_cbc, 16u}, std::pair{saTripleDES_cbc, 8u}}) {
        for (bool exact : {true, false}) {
            const crypto::PKey key = KeyWithDerFit(block, exact);
            const std::string text = WritePrivateKeyFile(key, "pw", alg);
            const auto pem = crypto::PemDecode(text);
            crypto::DerReader r(pem->der);
            crypto::DerReader info = r.Sequence();
            info.Sequence();
            const std::size_t der_size = key.ToPrivateKeyInfo().size();
            const std::size_t padded = (der_size + block - 1) / block * block;
            EXPECT_EQ(info.OctetString().size(), padded) << "exact fit " << exact;
            const crypto::PKey back = ReadKeyFile(crypto::AsBytes(text), "pw");
            EXPECT_TRUE(back.SamePublic(key));
            EXPECT_TRUE(back.IsPrivate());
        }
    }
}

TEST(KeyFile, ReadsWhatOpensslWrites) {
    TempFolder tmp;
    const std::string plain = tmp.Path("plain.pem");
    int status = 0;
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" + plain + "' 2>/dev/null",
               &status);
    ASSERT_EQ(status, 0);
    const crypto::PKey reference = ReadKeyFile(crypto::AsBytes(ReadText(plain)), "");
    const std::string out = tmp.Path("out.pem");
    const std::string in = " -in '" + plain + "' -out '" + out + "' 2>/dev/null";
    const std::pair<std::string, bool> forms[] = {
        {"openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -passout pass:pw" + in, true},
        {"openssl pkcs8 -topk8 -v2 aes-128-cbc -v2prf hmacWithSHA512 -iter 3000 -passout pass:pw" + in, true},
        {"openssl pkcs8 -topk8 -v2 des3 -v2prf hmacWithSHA1 -passout pass:pw" + in, true},
        {"openssl pkcs8 -topk8 -nocrypt" + in, true},
        {"openssl rsa -traditional" + in, true},
        {"openssl rsa -pubout" + in, false},
        {"openssl rsa -RSAPublicKey_out" + in, false},
    };
    for (const auto& [cmd, is_private] : forms) {
        RunCommand(cmd, &status);
        ASSERT_EQ(status, 0) << cmd;
        const crypto::PKey key = ReadKeyFile(crypto::AsBytes(ReadText(out)), "pw");
        EXPECT_TRUE(key.SamePublic(reference)) << cmd;
        EXPECT_EQ(key.IsPrivate(), is_private) << cmd;
    }
}

TEST(KeyFile, RefusalsAndPublicForms) {
    const crypto::PKey key = crypto::PKey::GenerateRsa(1024);
    const std::string sealed = WritePrivateKeyFile(key, "right", saTripleDES_cbc);
    for (const std::string& text : {sealed, std::string("junk"), sealed.substr(0, sealed.size() / 2),
                                    crypto::PemEncode("CERTIFICATE", crypto::Bytes{0x30, 0})}) {
        try {
            ReadKeyFile(crypto::AsBytes(text), "wrong");
            ADD_FAILURE() << "accepted " << text.substr(0, 40);
        } catch (const EEngineError& e) {
            EXPECT_STREQ(e.what(), "Wrong data format");
        }
    }
    for (TSymmetricAlgorithm alg : {saBlowfish_cbc, saCast128_cbc, saAES256_ctr}) {
        try {
            WritePrivateKeyFile(key, "pw", alg);
            ADD_FAILURE() << "algorithm " << alg;
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.Code(), TEngineErrorCode::seCipherNotSupported);
            EXPECT_STREQ(e.what(), "This cipher algorithm is not supported");
        }
    }
    const std::string rsa_pub = WritePublicKeyFile(key.PublicOnly());
    EXPECT_EQ(rsa_pub.rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
    EXPECT_TRUE(ReadKeyFile(crypto::AsBytes(rsa_pub), "").SamePublic(key));
    const crypto::PKey ec = crypto::PKey::GenerateEc("P-384");
    const std::string ec_pub = WritePublicKeyFile(ec.PublicOnly());
    EXPECT_EQ(ec_pub.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_FALSE(ReadKeyFile(crypto::AsBytes(ec_pub), "").IsPrivate());
}

}  // namespace
}  // namespace quay::store
