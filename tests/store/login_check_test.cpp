// The login checks the SSH server calls: password and key, with the client information they
// fill in and the handler that has the last word.
#include <gtest/gtest.h>

#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using testing::StorageFixture;

struct LoginCheck : StorageFixture {};

TEST_F(LoginCheck, PasswordTable) {
    auto s = MakeStorage("master");
    s->SetStoreUserPassword(false);
    AddUser(*s, "Alice", "s3cret");
    TUser* bob = AddUser(*s, "bob", "pw");
    bob->SetHomePath("/srv/bob");
    bob->SetDomain("WORK");
    bob->SetExtData("x=1");
    bob->SetSSHChannelPermissions({cpAllowSFTP});
    AddUser(*s, "nopass", "");
    auto keyonly = std::make_unique<TUser>(s->Users());
    keyonly->SetUserName("keyonly");
    keyonly->SetPassword("pw");
    keyonly->SetAuthentications({uaPublicKey});
    s->Users()->Add(std::move(keyonly));

    struct Row {
        const char* user;
        const char* password;
        bool preset;
        bool expected;
    };
    const Row rows[] = {
        {"Alice", "s3cret", true, true}, {"alice", "s3cret", true, true},   {"Alice", "S3cret", true, false},
        {"Alice", "", true, false},      {"nobody", "s3cret", true, false}, {"Alice", "s3cret", false, false},
        {"keyonly", "pw", true, false},  {"nopass", "", true, true},        {"bob", "pw", true, true},
    };
    // In memory first (plain password held), then read back from the files (hash only).
    for (int round = 0; round < 2; ++round) {
        for (const auto& r : rows) {
            StorageClientInfo info;
            info.User = r.user;
            bool accept = r.preset;
            TStorageUtils::CheckUserPass(s.get(), info, r.password, accept);
            EXPECT_EQ(accept, r.expected) << "round " << round << " user " << r.user << " pw " << r.password;
        }
        s = MakeStorage("master");
    }
    StorageClientInfo info;
    info.User = "BOB";
    bool accept = true;
    TStorageUtils::CheckUserPass(s.get(), info, "pw", accept);
    EXPECT_TRUE(accept);
    EXPECT_EQ(info.HomePath, "/srv/bob");
    EXPECT_EQ(info.Domain, "WORK");
    EXPECT_EQ(info.UserExtData, "x=1");
    EXPECT_EQ(info.SSHChannelPermissions, ChannelPermissionSet({cpAllowSFTP}));
    EXPECT_FALSE(info.OSAuthentication);
}

TEST_F(LoginCheck, HandlerHasTheLastWordAndPresetFalseSkipsTheLookup) {
    auto s = MakeStorage("m");
    AddUser(*s, "alice", "pw");
    int calls = 0;
    s->SetOnCheckUserPass([&](TStorage&, StorageClientInfo& info, const std::string& pw, bool& accept) {
        ++calls;
        if (info.User == "guest" && pw == "guest") accept = true;
        if (info.User == "alice") accept = false;
    });
    StorageClientInfo info;
    info.User = "alice";
    bool accept = true;
    TStorageUtils::CheckUserPass(s.get(), info, "pw", accept);
    EXPECT_FALSE(accept);
    info = {};
    info.User = "guest";
    accept = false;
    TStorageUtils::CheckUserPass(s.get(), info, "guest", accept);
    EXPECT_TRUE(accept);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(info.HomePath, "");
    EXPECT_THROW(TStorageUtils::CheckUserPass(nullptr, info, "x", accept), EEngineError);
}

TEST_F(LoginCheck, UnreadableUserIsRefusedEveryTime) {
    auto s = MakeStorage("right");
    AddUser(*s, "alice", "pw");
    auto wrong = MakeStorage("wrong");
    for (int i = 0; i < 2; ++i) {
        StorageClientInfo info;
        info.User = "alice";
        bool accept = true;
        TStorageUtils::CheckUserPass(wrong.get(), info, "pw", accept);
        EXPECT_FALSE(accept) << "attempt " << i;
    }
}

TEST_F(LoginCheck, PublicKeyMatchesOnlyTheStoredKey) {
    auto s = MakeStorage("m");
    const crypto::PKey mine = crypto::PKey::GenerateEc("P-256");
    auto user = std::make_unique<TUser>(s->Users());
    user->SetUserName("carol");
    user->SetHomePath("/home/carol");
    user->SetAuthentications({uaPublicKey, uaPassword});
    TKey offered;
    offered.SetKey(mine.PublicOnly());
    user->SetKey(offered);
    s->Users()->Add(std::move(user));

    auto fresh = MakeStorage("m");
    for (const auto& [key, expected] :
         {std::pair{mine.PublicOnly(), true}, std::pair{crypto::PKey::GenerateEc("P-256"), false}}) {
        StorageClientInfo info;
        info.User = "carol";
        bool accept = true;
        TStorageUtils::CheckUserKey(fresh.get(), info, key, accept);
        EXPECT_EQ(accept, expected);
        EXPECT_EQ(info.HomePath, "/home/carol");
    }
    // Without public-key authentication the key goes and the check refuses.
    fresh->Users()->FindUser("carol")->SetAuthentications({uaPassword});
    StorageClientInfo info;
    info.User = "carol";
    bool accept = true;
    TStorageUtils::CheckUserKey(fresh.get(), info, mine, accept);
    EXPECT_FALSE(accept);
    TKey k;
    k.SetKey(mine.PublicOnly());
    EXPECT_ERROR_TEXT(fresh->Users()->FindUser("carol")->SetKey(k),
                      "Public key authentication is not permitted for this user");
}

TEST_F(LoginCheck, HostKeyIsStoredEncryptedAndFoundAgain) {
    auto s = MakeStorage("master");
    auto key = std::make_unique<TKey>(s->Keys());
    key->SetKeyName("QuaySSHServer_RSA");
    key->Generate(aaRSA, 2048);
    s->Keys()->Add(std::move(key));
    const std::string text = testing::ReadText(KeyFile("QuaySSHServer_RSA"));
    EXPECT_EQ(text.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);

    auto fresh = MakeStorage("master");
    TKey* found = fresh->Keys()->FindKey("quaysshserver_rsa");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Algorithm(), aaRSA);
    EXPECT_EQ(found->BitCount(), 2048u);
    EXPECT_TRUE(found->IsPrivate());
    EXPECT_EQ(fresh->Keys()->FindKey("ssh-rsa"), nullptr);
    EXPECT_ERROR_TEXT(fresh->Keys()->KeyByName("ssh-dss"), "Object \"ssh-dss\" not found");
    EXPECT_ERROR_TEXT(MakeStorage("other")->Keys()->FindKey("QuaySSHServer_RSA"), "Wrong data format");
}

}  // namespace
}  // namespace quay::store
