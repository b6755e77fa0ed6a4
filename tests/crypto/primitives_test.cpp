// Known-answer tests of the digest, HMAC, cipher, PBKDF2 and Base64 wrappers.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/cipher.h"
#include "crypto/digest.h"
#include "crypto/kdf.h"
#include "crypto/random.h"
#include "tests/crypto/hex.h"

namespace quay::crypto {
namespace {

using quay::testing::FromHex;

TEST(Digest, KnownAnswersForAbc) {
    const std::array<std::pair<DigestAlg, const char*>, 5> cases{{
        {DigestAlg::Md5, "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlg::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlg::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlg::Sha384,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {DigestAlg::Sha512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
    }};
    for (const auto& [alg, hex] : cases) {
        EXPECT_EQ(ToHex(Digest(alg, std::string_view("abc"))), hex);
        Hasher h(alg);
        h.Update(std::string_view("a")).Update(std::string_view("bc"));
        Hasher copy(h);
        EXPECT_EQ(ToHex(h.Final()), hex);
        EXPECT_EQ(ToHex(copy.Final()), hex) << "a copied hasher continues from the same state";
    }
}

TEST(Hmac, Rfc2202AndRfc4231VectorsAndReuse) {
    const auto data = AsBytes("what do ya want for nothing?");
    const auto key = AsBytes("Jefe");
    EXPECT_EQ(ToHex(Hmac(DigestAlg::Sha1, key, data)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(ToHex(Hmac(DigestAlg::Sha256, key, data)),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(ToHex(Hmac(DigestAlg::Md5, key, data)), "750c783e6ab0b503eaa86e310a5db738");
    HmacCtx ctx(DigestAlg::Sha256, key);
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(ToHex(ctx.Update(data).Final()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")
            << "round " << round;
}

struct CipherCase {
    CipherAlg alg;
    CipherMode mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

TEST(Cipher, KnownAnswersBothDirections) {
    const std::array<CipherCase, 7> cases{{
        // NIST SP 800-38A F.2.1, F.2.5, F.5.1
        {CipherAlg::Aes128, CipherMode::Cbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"},
        {CipherAlg::Aes256, CipherMode::Cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
        {CipherAlg::Aes128, CipherMode::Ctr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "6bc1bee22e409f96e93d7e117393172a", "874d6191b620e3261bef6864990db6ce"},
        // Triple DES with three equal keys is single DES: the classic "Now is t" vector.
        {CipherAlg::TripleDes, CipherMode::Ecb, "0123456789abcdef0123456789abcdef0123456789abcdef", "",
         "4e6f772069732074", "3fa40e8a984d4815"},
        // Blowfish (Schneier's vectors) and CAST-128 (RFC 2144 B.1): legacy provider.
        {CipherAlg::Blowfish, CipherMode::Ecb, "0000000000000000", "", "0000000000000000", "4ef997456198dd78"},
        {CipherAlg::Cast128, CipherMode::Ecb, "0123456712345678234567893456789a", "", "0123456789abcdef",
         "238b4fe5847e44b2"},
        // CBC with a zero IV over one block equals ECB of that block.
        {CipherAlg::Cast128, CipherMode::Cbc, "0123456712345678234567893456789a", "0000000000000000",
         "0123456789abcdef", "238b4fe5847e44b2"},
    }};
    for (const auto& c : cases) {
        const auto key = FromHex(c.key), iv = FromHex(c.iv);
        Cipher enc(c.alg, c.mode, true, key, iv);
        EXPECT_EQ(ToHex(enc.Update(FromHex(c.plain))), c.cipher) << c.key;
        Cipher dec(c.alg, c.mode, false, key, iv);
        EXPECT_EQ(ToHex(dec.Update(FromHex(c.cipher))), c.plain) << c.key;
    }
}

TEST(Cipher, SoftwareCounterModeCarriesAndStreams) {
    // For the 64-bit ciphers counter mode is built here: key stream block i is E(IV + i),
    // with the carry running through the whole block.
    for (CipherAlg alg : {CipherAlg::TripleDes, CipherAlg::Blowfish, CipherAlg::Cast128}) {
        const Bytes key = RandomBytes(DefaultKeySize(alg));
        const Bytes iv = FromHex("00112233fffffffe");
        const Bytes plain = RandomBytes(29);  // not a whole number of blocks
        Cipher ctr(alg, CipherMode::Ctr, true, key, iv);
        const Bytes whole = ctr.Update(plain);

        Cipher ecb(alg, CipherMode::Ecb, true, key, {});
        const Bytes counters = FromHex("00112233fffffffe 00112233ffffffff 0011223400000000 0011223400000001");
        const Bytes stream = ecb.Update(counters);
        Bytes expected(plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) expected[i] = plain[i] ^ stream[i];
        EXPECT_EQ(whole, expected);

        Cipher pieces(alg, CipherMode::Ctr, false, key, iv);
        Bytes back;
        for (std::size_t at = 0; at < whole.size(); at += 5) {
            const std::size_t n = std::min<std::size_t>(5, whole.size() - at);
            const Bytes part = pieces.Update(ByteView(whole).subspan(at, n));
            back.insert(back.end(), part.begin(), part.end());
        }
        EXPECT_EQ(back, plain);
    }
}

TEST(Cipher, RefusesBadSizes) {
    const Bytes key16(16), iv16(16), iv8(8);
    EXPECT_THROW(Cipher(CipherAlg::Aes256, CipherMode::Cbc, true, key16, iv16), CryptoError);
    EXPECT_THROW(Cipher(CipherAlg::Aes128, CipherMode::Cbc, true, key16, iv8), CryptoError);
    Cipher cbc(CipherAlg::Aes128, CipherMode::Cbc, true, key16, iv16);
    std::uint8_t buf[15] = {};
    EXPECT_THROW(cbc.Update(buf, buf, sizeof buf), CryptoError);
    EXPECT_NO_THROW(Cipher(CipherAlg::Blowfish, CipherMode::Cbc, true, Bytes(32), iv8));
}

TEST(Pbkdf2, Rfc6070AndSha256Vectors) {
    const auto pw = AsBytes("password"), salt = AsBytes("salt");
    EXPECT_EQ(ToHex(Pbkdf2(pw, salt, 1, DigestAlg::Sha1, 20)), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    EXPECT_EQ(ToHex(Pbkdf2(pw, salt, 4096, DigestAlg::Sha1, 20)), "4b007901b765489abead49d926f721d065a429c1");
    EXPECT_EQ(ToHex(Pbkdf2(pw, salt, 1, DigestAlg::Sha256, 32)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(Pbkdf2({}, salt, 3, DigestAlg::Sha1, 24).size(), 24u) << "an empty password is allowed";
    EXPECT_THROW(Pbkdf2(pw, salt, 0, DigestAlg::Sha1, 20), CryptoError);
}

TEST(Base64, Rfc4648VectorsRoundTrip) {
    const std::array<std::pair<const char*, const char*>, 7> cases{{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    }};
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(Base64Encode(AsBytes(plain)), text);
        auto back = Base64Decode(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(AsChars(*back)), plain);
    }
    auto split = Base64Decode("Zm9v\nYmFy\n");
    ASSERT_TRUE(split);
    EXPECT_EQ(std::string(AsChars(*split)), "foobar");
}

TEST(Base64, RejectsMalformedText) {
    for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Zm9v!A==", "Zg==Zg==", "=Zg=", "Z===", "Zm 9v"})
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    EXPECT_FALSE(Base64Decode("Zm9v\nYmFy", false)) << "line feeds only skipped on request";
}

}  // namespace
}  // namespace quay::crypto
