// The user item file format pinned by bytes computed independently: Python's hashlib and
// base64 with the openssl command line doing the block cipher, for full blocks, a residual
// block and a body shorter than one block; the user record bytes written out by hand; and
// the refusals of damaged or foreign texts.
#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "net/wire.h"
#include "store/engine_error.h"
#include "store/item_codec.h"
#include "store/user_record.h"
#include "tests/crypto/hex.h"
#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using quay::testing::FromHex;
using testing::RunCommand;
using testing::TempFolder;
using testing::WriteText;

// One case a line on stdin: password, body hex, openssl CBC cipher, openssl ECB cipher, key
// bytes, block bytes (tab-separated); one item text per case on stdout, each ended by "#\n".
constexpr const char* kReference = R"PY(
import sys, hashlib, base64, subprocess
def item(pw, body_hex, cbc, ecb, keylen, block):
  keylen, block = int(keylen), int(block)
  body = bytes.fromhex(body_hex)
  key = hashlib.sha1(pw.encode()).digest()[:keylen].ljust(keylen, b'\0')
  def enc(name, data, iv):
    args = ['openssl', 'enc', '-' + name, '-e', '-nopad', '-K', key.hex(),
            '-provider', 'legacy', '-provider', 'default']
    if iv is not None:
      args += ['-iv', iv.hex()]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout
  if pw:
    full = len(body) // block * block
    ct = enc(cbc, body[:full], bytes(block)) if full else b''
    ks = enc(ecb, ct[-block:] if full else bytes(block), None)
    ct += bytes(a ^ b for a, b in zip(body[full:], ks))
    text = 'QSE2'
  else:
    ct, text = body, 'QSP2'
  text += base64.b64encode(ct + hashlib.sha1(body).digest()).decode()
  return ''.join(text[i:i + 64] + '\n' for i in range(0, len(text), 64))
for line in sys.stdin.read().splitlines():
  sys.stdout.write(item(*line.split('\t')) + '#\n')
)PY";

TEST(ItemText, MatchesIndependentComputation) {
    TempFolder tmp;
    const std::string script = tmp.Path("reference.py");
    WriteText(script, kReference);
    struct Alg {
        TSymmetricAlgorithm alg;
        const char* cbc;
        const char* ecb;
        int key;
        int block;
    };
    const Alg algs[] = {
        {saAES256_cbc, "aes-256-cbc", "aes-256-ecb", 32, 16}, {saAES128_cbc, "aes-128-cbc", "aes-128-ecb", 16, 16},
        {saTripleDES_cbc, "des-ede3-cbc", "des-ede3", 24, 8}, {saBlowfish_cbc, "bf-cbc", "bf-ecb", 16, 8},
        {saCast128_cbc, "cast5-cbc", "cast5-ecb", 16, 8},
    };
    // 48: whole blocks only; 53: whole blocks and a residual; 5: shorter than any block.
    struct Case {
        crypto::Bytes body;
        TSymmetricAlgorithm alg;
        std::string password;
    };
    std::vector<Case> cases;
    std::string input;
    for (const std::size_t length : {48u, 53u, 5u}) {
        crypto::Bytes body(length);
        for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 3);
        for (const auto& a : algs) {
            for (const std::string password : {"master pw", ""}) {
                cases.push_back({body, a.alg, password});
                input += password + "\t" + crypto::ToHex(body) + "\t" + a.cbc + "\t" + a.ecb + "\t" +
                         std::to_string(a.key) + "\t" + std::to_string(a.block) + "\n";
            }
        }
    }
    WriteText(tmp.Path("cases.txt"), input);
    int status = 0;
    const std::string out = RunCommand("/usr/bin/python3 '" + script + "' < '" + tmp.Path("cases.txt") + "'", &status);
    ASSERT_EQ(status, 0);
    std::size_t at = 0;
    for (const auto& c : cases) {
        const std::size_t end = out.find("#\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string expected = out.substr(at, end - at);
        at = end + 2;
        const std::string text = EncodeItemText(c.body, c.password, c.alg);
        EXPECT_EQ(text, expected) << "algorithm " << c.alg << " length " << c.body.size() << " password '" << c.password
                                  << "'";
        EXPECT_EQ(DecodeItemText(crypto::AsBytes(text), c.password, c.alg), c.body);
    }
}

TEST(ItemText, RefusesDamageWrongPasswordsAndShortData) {
    const crypto::Bytes body(40, 0x42);
    const std::string sealed = EncodeItemText(body, "right", saAES256_cbc);
    const std::string plain = EncodeItemText(body, "", saAES256_cbc);
    ASSERT_EQ(sealed.substr(0, 4), "QSE2");
    ASSERT_EQ(plain.substr(0, 4), "QSP2");
    EXPECT_EQ(DecodeItemText(crypto::AsBytes(plain), "any password", saAES256_cbc), body)
        << "plain items load whatever the storage password";

    std::string flipped = sealed;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string bad_char = sealed;
    bad_char[10] = '*';
    const crypto::Bytes tiny(4, 1);  // 4 body bytes + 20 digest bytes = 24: too short
    const std::string v1_damaged = "QSP1" + EncodeItemText(body, "", saAES256_cbc).substr(4, 20) + "AAAA" +
                                   EncodeItemText(body, "", saAES256_cbc).substr(28);
    struct Row {
        std::string text;
        std::string password;
    };
    const Row rows[] = {
        {sealed, "wrong"},
        {sealed, ""},
        {flipped, "right"},
        {bad_char, "right"},
        {"QSE", "right"},
        {"QSP2", ""},
        {EncodeItemText(tiny, "", saAES256_cbc), ""},
        {v1_damaged, ""},
    };
    for (const auto& r : rows) {
        try {
            DecodeItemText(crypto::AsBytes(r.text), r.password, saAES256_cbc);
            ADD_FAILURE() << "accepted: " << r.text;
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.Code(), TEngineErrorCode::seWrongDataFormat);
            EXPECT_STREQ(e.what(), "Wrong data format");
        }
    }
    EXPECT_FALSE(DecodeItemText(crypto::AsBytes(std::string("-----BEGIN")), "", saAES256_cbc))
        << "a text without an item prefix is left to the key importer";
}

TEST(ItemText, VersionOnePrefixesAreRead) {
    const crypto::Bytes body(30, 0x17);
    std::string v1 = EncodeItemText(body, "pw", saTripleDES_cbc);
    v1[3] = '1';  // same layout; version 1 checks the digest before decrypting
    EXPECT_THROW(DecodeItemText(crypto::AsBytes(v1), "pw", saTripleDES_cbc), EEngineError)
        << "a version-1 digest covers the stored (encrypted) body";
    std::string plain_v1 = EncodeItemText(body, "", saTripleDES_cbc);
    plain_v1[3] = '1';
    EXPECT_EQ(DecodeItemText(crypto::AsBytes(plain_v1), "", saTripleDES_cbc), body);
}

TEST(UserRecord, AccountRecordBytesArePinned) {
    UserRecord r;
    r.user_name = "Al";
    r.authentications = {uaPassword};
    r.hash_password = std::string(40, 'a');
    // version 4, "Al", false/true/false, empty domain, home and password, the 40-character
    // hash, no key, "SSHPERMS" 15, "EXTDATA" "".
    std::string want =
        "04"
        "00000002"
        "416c"
        "00"
        "01"
        "00"
        "00000000"
        "00000000"
        "00000000"
        "00000028";
    for (int i = 0; i < 40; ++i) want += "61";
    want +=
        "00"
        "00000008"
        "5353485045524d53"
        "0000000f"
        "00000007"
        "45585444415441"
        "00000000";
    EXPECT_EQ(crypto::ToHex(EncodeUserRecord(r)), want);
}

crypto::Bytes Record(int version, const std::string& name, bool with_tags) {
    net::WireWriter w;
    w.U8(static_cast<std::uint8_t>(version)).String(name).Bool(true).Bool(true).Bool(false);
    if (version >= 2) w.String("DOM");
    if (version >= 3) w.String("/home");
    w.String("plain");
    if (version >= 2) w.String("0123456789abcdef0123456789abcdef01234567");
    w.Bool(false);
    if (with_tags) w.String("junk").String("sshperms").U32(8 | 64).String("ExtData").String("e");
    return w.Take();
}

TEST(UserRecord, ReadsEveryVersionAndItsTags) {
    for (int version = 1; version <= 4; ++version) {
        const UserRecord r = DecodeUserRecord(Record(version, "Bob", true), "Bob");
        EXPECT_EQ(r.version, version);
        EXPECT_EQ(r.authentications, UserAuthentications({uaPublicKey, uaPassword}));
        EXPECT_EQ(r.domain, version >= 2 ? "DOM" : "");
        EXPECT_EQ(r.home_path, version >= 3 ? "/home" : "");
        EXPECT_EQ(r.password, "plain");
        EXPECT_EQ(r.permissions, ChannelPermissionSet({cpAllowSFTP})) << "unknown tags carry no value";
        EXPECT_EQ(r.ext_data, "e");
    }
    const UserRecord untagged = DecodeUserRecord(Record(4, "Bob", false), "Bob");
    EXPECT_EQ(untagged.permissions, kAllChannelPermissions);
    crypto::Bytes cut = Record(4, "Bob", true);
    cut.resize(cut.size() - 3);  // the EXTDATA value is cut short: the tag loop just ends
    EXPECT_EQ(DecodeUserRecord(cut, "Bob").ext_data, "");

    for (const auto& [body, name] :
         {std::pair{Record(5, "Bob", true), "Bob"}, std::pair{Record(0, "Bob", true), "Bob"},
          std::pair{Record(4, "Bob", true), "bob"}, std::pair{crypto::Bytes{4, 0, 0}, "Bob"}}) {
        EXPECT_THROW(DecodeUserRecord(body, name), EEngineError);
    }
}

}  // namespace
}  // namespace quay::store
