// The Ed25519 host key item: made once on a storage that can be written, reused afterwards,
// never replaced when the storage cannot be read.
#include <gtest/gtest.h>

#include "store/host_key_items.h"
#include "tests/store/store_fixture.h"

namespace quay::store::testing {
namespace {

using HostKeyItems = StorageFixture;

TEST_F(HostKeyItems, Ed25519KeyIsMadeOnceThenReused) {
    const std::string name = "QuaySSHServer_Ed25519";
    auto first = MakeStorage("master-pw");
    EXPECT_TRUE(EnsureEd25519KeyItem(*first, name));
    const crypto::PKey made = first->Keys()->FindKey(name)->KeyCopy();
    EXPECT_EQ(made.Type(), crypto::PKeyType::Ed25519);
    EXPECT_TRUE(made.IsPrivate());
    const std::string file = ReadText(KeyFile(name));
    EXPECT_NE(file.find("PRIVATE KEY-----\n"), std::string::npos);

    // A later start reads the same key back and makes none.
    auto second = MakeStorage("master-pw");
    EXPECT_FALSE(EnsureEd25519KeyItem(*second, name));
    EXPECT_TRUE(second->Keys()->FindKey(name)->KeyCopy().SamePublic(made));
    EXPECT_EQ(second->Keys()->FindKey(name)->Algorithm(), aaEC);

    // With the wrong password the look-up fails and the file keeps its bytes.
    auto wrong = MakeStorage("other-pw");
    EXPECT_ERROR_TEXT(EnsureEd25519KeyItem(*wrong, name), "Wrong data format");
    EXPECT_EQ(ReadText(KeyFile(name)), file);
}

}  // namespace
}  // namespace quay::store::testing
