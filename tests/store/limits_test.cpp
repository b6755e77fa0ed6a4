// The storage's limits, each at its value and one past it.
#include <gtest/gtest.h>

#include "crypto/cipher.h"
#include "crypto/der.h"
#include "crypto/kdf.h"
#include "crypto/pem.h"
#include "crypto/random.h"
#include "platform/limits.h"
#include "store/engine_error.h"
#include "store/item_file.h"
#include "store/key_file.h"
#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using testing::TempFolder;
using testing::WriteText;

TEST(StorageLimits, ItemFileSize) {
    TempFolder tmp;
    for (const std::size_t size : {limits::kMaxStorageItemFile, limits::kMaxStorageItemFile + 1}) {
        WriteText(tmp.Path("f.usr"), std::string(size, 'A'));
        bool too_long = false;
        const auto data = files::ReadWholeFile(tmp.Path("f.usr"), limits::kMaxStorageItemFile, &too_long);
        EXPECT_EQ(data.has_value(), size == limits::kMaxStorageItemFile);
        EXPECT_EQ(too_long, size > limits::kMaxStorageItemFile);
    }
}

// An AES-128 key file (PBKDF2 with HMAC-SHA-1, as the rule gives for 16-byte keys) with the
// given iteration count.
std::string KeyFileWithIterations(const crypto::PKey& key, unsigned iterations) {
    namespace der = crypto::der;
    const crypto::Bytes salt = crypto::RandomBytes(16), iv = crypto::RandomBytes(16);
    crypto::Bytes data = key.ToPrivateKeyInfo();
    const std::size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
    const crypto::Bytes k = crypto::Pbkdf2(crypto::AsBytes("pw"), salt, iterations, crypto::DigestAlg::Sha1, 16);
    crypto::Cipher(crypto::CipherAlg::Aes128, crypto::CipherMode::Cbc, true, k, iv)
        .Update(data.data(), data.data(), data.size());
    return crypto::PemEncode(
        crypto::pem::kEncryptedPrivateKey,
        der::Sequence(
            {der::Sequence(
                 {der::Oid("1.2.840.113549.1.5.13"),
                  der::Sequence({der::Sequence({der::Oid("1.2.840.113549.1.5.12"),
                                                der::Sequence({der::OctetString(salt), der::Integer(iterations)})}),
                                 der::Sequence({der::Oid("2.16.840.1.101.3.4.1.2"), der::OctetString(iv)})})}),
             der::OctetString(data)}));
}

TEST(StorageLimits, KeyFileIterations) {
    const crypto::PKey key = crypto::PKey::GenerateEc("P-256");
    const std::string at = KeyFileWithIterations(key, limits::kMaxKeyFileIterations);
    EXPECT_TRUE(ReadKeyFile(crypto::AsBytes(at), "pw").SamePublic(key));
    const std::string past = KeyFileWithIterations(key, limits::kMaxKeyFileIterations + 1);
    EXPECT_THROW(ReadKeyFile(crypto::AsBytes(past), "pw"), EEngineError);
}

TEST(StorageLimits, ScratchFileNames) {
    TempFolder tmp;
    EXPECT_EQ(files::FreeScratchName(tmp.Path()), tmp.Path("_tmp.obj"));
    WriteText(tmp.Path("_tmp.obj"), "");
    for (unsigned i = 1; i < limits::kMaxScratchFileTries; ++i)
        WriteText(tmp.Path("_tmp" + std::to_string(i) + ".obj"), "");
    const std::string last = "_tmp" + std::to_string(limits::kMaxScratchFileTries) + ".obj";
    EXPECT_EQ(files::FreeScratchName(tmp.Path()), tmp.Path(last));
    WriteText(tmp.Path(last), "");
    EXPECT_THROW(files::FreeScratchName(tmp.Path()), std::system_error);
}

}  // namespace
}  // namespace quay::store
