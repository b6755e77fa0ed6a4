// DER, PEM and asymmetric-key wrappers: encodings pinned by hand-computed bytes, key
// structures checked against each other and against the openssl command line.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "crypto/der.h"
#include "crypto/pem.h"
#include "crypto/pkey.h"
#include "tests/crypto/hex.h"

namespace quay::crypto {
namespace {

using quay::testing::FromHex;

TEST(Der, EncodesPinnedBytes) {
    EXPECT_EQ(ToHex(der::Oid("1.2.840.113549.1.5.13")), "06092a864886f70d01050d");
    EXPECT_EQ(ToHex(der::Oid("2.16.840.1.101.3.4.1.42")), "060960864801650304012a");
    EXPECT_EQ(ToHex(der::Integer(10000)), "02022710");
    EXPECT_EQ(ToHex(der::Integer(128)), "02020080");
    EXPECT_EQ(ToHex(der::Integer(0)), "020100");
    const Bytes long_content(200, 0xAB);
    const Bytes tlv = der::OctetString(long_content);
    EXPECT_EQ(ToHex(ByteView(tlv).first(3)), "0481c8");
    EXPECT_EQ(tlv.size(), 203u);
}

TEST(Der, ReaderRoundTripsAndRefusesTruncation) {
    const Bytes seq =
        der::Sequence({der::Oid("1.2.840.113549.1.5.12"), der::Integer(10000), der::OctetString(FromHex("0102"))});
    DerReader r(seq, "test");
    DerReader inner = r.Sequence();
    EXPECT_EQ(inner.Oid(), "1.2.840.113549.1.5.12");
    EXPECT_EQ(inner.SmallInteger(), 10000u);
    EXPECT_EQ(inner.OctetString(), FromHex("0102"));
    inner.ExpectEnd();
    r.ExpectEnd();
    EXPECT_EQ(DerElementLength(seq), seq.size());

    for (std::size_t cut = 0; cut < seq.size(); ++cut) {
        DerReader shortr(ByteView(seq).first(cut), "test");
        EXPECT_THROW(shortr.Sequence(), DerError) << "cut at " << cut;
        EXPECT_EQ(DerElementLength(ByteView(seq).first(cut)), 0u);
    }
    const std::array<const char*, 4> bad{{"3080", "3085ffffffffff", "0402", "02810100"}};
    for (const char* hex : bad) {
        const Bytes b = FromHex(hex);
        DerReader br(b, "test");
        EXPECT_THROW(br.OctetString(), DerError) << hex;
    }
    const Bytes neg = FromHex("020180");
    DerReader nr(neg, "test");
    EXPECT_THROW(nr.SmallInteger(), DerError);
}

TEST(Pem, LinesOf64AndStrictBoundaries) {
    const Bytes der(100, 0x5A);
    const std::string text = PemEncode("PRIVATE KEY", der);
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "-----BEGIN PRIVATE KEY-----");
    EXPECT_EQ(all[1].size(), 64u);
    EXPECT_EQ(all[3].size(), 136u - 128u);
    EXPECT_EQ(all[4], "-----END PRIVATE KEY-----");
    EXPECT_EQ(text.back(), '\n');

    auto block = PemDecode("junk before\n" + text);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->label, "PRIVATE KEY");
    EXPECT_EQ(block->der, der);

    std::string wrong_end = text;
    wrong_end.replace(wrong_end.find("END PRIVATE"), 11, "END PUBLICX");
    EXPECT_FALSE(PemDecode(wrong_end));
    EXPECT_FALSE(PemDecode("-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nAAAA\n-----END X-----\n"));
    EXPECT_FALSE(PemDecode("-----BEGIN X-----\nAA!A\n-----END X-----\n"));
}

TEST(PKey, RsaStructuresRoundTripAndSign) {
    const PKey key = PKey::GenerateRsa(1024);
    EXPECT_EQ(key.Type(), PKeyType::Rsa);
    EXPECT_EQ(key.Bits(), 1024u);
    EXPECT_TRUE(key.IsPrivate());

    const PKey again = PKey::FromPrivateKeyInfo(key.ToPrivateKeyInfo());
    EXPECT_TRUE(again.IsPrivate());
    EXPECT_TRUE(again.SamePublic(key));

    const PKey pub = PKey::FromRsaPublicKey(key.ToRsaPublicKey());
    EXPECT_FALSE(pub.IsPrivate());
    EXPECT_TRUE(pub.SamePublic(key));
    EXPECT_TRUE(PKey::FromSubjectPublicKeyInfo(key.ToSubjectPublicKeyInfo()).SamePublic(key));
    EXPECT_TRUE(PKey::FromRsaComponents(key.BigNumber("n"), key.BigNumber("e")).SamePublic(key));
    EXPECT_FALSE(PKey::GenerateRsa(1024).SamePublic(key));

    const Bytes sig = key.Sign(DigestAlg::Sha256, AsBytes("message"));
    EXPECT_TRUE(pub.Verify(DigestAlg::Sha256, AsBytes("message"), sig));
    EXPECT_FALSE(pub.Verify(DigestAlg::Sha256, AsBytes("messagE"), sig));
    EXPECT_THROW(pub.Sign(DigestAlg::Sha256, AsBytes("m")), CryptoError);
}

TEST(PKey, EcAndEd25519SignAndCompare) {
    const PKey ec = PKey::GenerateEc("P-256");
    EXPECT_EQ(ec.Type(), PKeyType::Ec);
    EXPECT_EQ(ec.CurveName(), "prime256v1");
    EXPECT_EQ(ec.PublicOctets().size(), 65u);
    EXPECT_TRUE(ec.PublicOnly().Verify(DigestAlg::Sha256, AsBytes("m"), ec.Sign(DigestAlg::Sha256, AsBytes("m"))));
    const PKey ed = PKey::GenerateEd25519();
    EXPECT_EQ(ed.PublicOctets().size(), 32u);
    EXPECT_TRUE(PKey::FromPrivateKeyInfo(ed.ToPrivateKeyInfo()).SamePublic(ed));
    EXPECT_TRUE(ed.PublicOnly().Verify(DigestAlg::Sha512, AsBytes("m"), ed.Sign(DigestAlg::Sha512, AsBytes("m"))));
}

TEST(PKey, ErrorsCarryOpenSslText) {
    const Bytes junk = FromHex("300302010a");
    try {
        PKey::FromPrivateKeyInfo(junk);
        FAIL() << "junk accepted";
    } catch (const CryptoError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("reading PrivateKeyInfo: ", 0), 0u) << what;
        EXPECT_GT(what.size(), std::string("reading PrivateKeyInfo: ").size());
    }
}

TEST(PKey, OpenSslCommandLineReadsWhatWeWrite) {
    const PKey key = PKey::GenerateRsa(1024);
    const std::string path = ::testing::TempDir() + "quay_pkey_cli.pem";
    {
        std::ofstream f(path, std::ios::binary);
        f << PemEncode(pem::kPrivateKey, key.ToPrivateKeyInfo());
    }
    const std::string cmd = "openssl rsa -in '" + path + "' -noout -modulus 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[1024] = {};
    const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::remove(path.c_str());
    std::string out(buf, n);
    std::string upper = ToHex(key.BigNumber("n"));
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(out, "Modulus=" + upper + "\n");
}

}  // namespace
}  // namespace quay::crypto
