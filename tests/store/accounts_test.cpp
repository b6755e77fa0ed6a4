// The FTP and SFTP account stores over a folder storage.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "store/accounts.h"
#include "store/item_codec.h"
#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using testing::FolderFiles;
using testing::ReadText;
using testing::StorageFixture;

// Each test gets a TFileStorage over the fixture folder, with accounts sealed under the master
// password "master".
struct AccountStore : StorageFixture {
    TFileStorage fs;
    TAccounts accounts;
    void SetUp() override {
        accounts.SetStorage(&fs);
        accounts.SetPath(folder);
        accounts.ApplyVault("master", "master");
    }
    // Lists the inode of each file in FolderFiles order; a file that is replaced gets a new inode,
    // so comparing two lists shows which files were rewritten.
    static std::vector<ino_t> Inodes(const std::string& dir) {
        std::vector<ino_t> out;
        for (const auto& f : FolderFiles(dir)) {
            struct stat st {};
            ::stat((dir + "/" + f).c_str(), &st);
            out.push_back(st.st_ino);
        }
        return out;
    }
};

// Without a storage, queries return false or empty results, ApplyVault and Reload do nothing, and
// every write throws the not-initialised error.
TEST_F(AccountStore, WithoutStorage) {
    TAccounts ftp;
    TSftpAccounts sftp;
    EXPECT_FALSE(ftp.AccountExists("a"));
    EXPECT_FALSE(ftp.Authenticate("a", "b"));
    EXPECT_TRUE(ftp.ListAccounts().empty());
    EXPECT_EQ(ftp.GetPath(), "");
    ftp.ApplyVault("a", "b");
    ftp.Reload();
    EXPECT_ERROR_TEXT(ftp.AddAccount("a", "b"), "账号存储未初始化");
    EXPECT_ERROR_TEXT(ftp.SetPassword("a", "b"), "账号存储未初始化");
    EXPECT_ERROR_TEXT(ftp.DeleteAccount("a"), "账号存储未初始化");
    EXPECT_ERROR_TEXT(sftp.AddAccount("a", "b"), "SFTP 存储未初始化");
    EXPECT_ERROR_TEXT(ftp.AddAccount("  ", "b"), "账号名不能为空");  // the blank check comes first
    // Accounts() returns the same object on each call, and that object is distinct from
    // SftpAccounts().
    EXPECT_EQ(&Accounts(), &Accounts());
    EXPECT_NE(static_cast<void*>(&Accounts()), static_cast<void*>(&SftpAccounts()));
}

TEST_F(AccountStore, AddedAccountIsThePinnedRecordAndChecksPlainThenHash) {
    accounts.AddAccount("Alice", "Secret1");
    // Applying a master password selects AES-256-CBC and turns off storing the user's plain
    // password.
    EXPECT_FALSE(fs.StoreUserPassword());
    EXPECT_EQ(fs.Algorithm(), saAES256_cbc);
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"Alice.usr"}));
    const std::string text = ReadText(UserFile("Alice"));
    // "QSE2" marks a sealed item; the plain items written without a vault start with "QSP2"
    // instead.
    EXPECT_EQ(text.substr(0, 4), "QSE2");
    // version 4, name, false/true/false, empty domain, home and password, hash, no key,
    // "SSHPERMS" 15, "EXTDATA" "".
    const std::string want =
        "04"
        "00000005" +
        crypto::ToHex(crypto::AsBytes("Alice")) +
        "000100"
        "00000000"
        "00000000"
        "00000000"
        "00000028" +
        crypto::ToHex(crypto::AsBytes(PasswordHash("Secret1"))) +
        "00"
        "00000008"
        "5353485045524d53"
        "0000000f"
        "00000007"
        "45585444415441"
        "00000000";
    // The 0x28 length prefix in the expected record means PasswordHash yields 40 bytes, and the
    // record decodes only with "master" and AES-256-CBC.
    EXPECT_EQ(crypto::ToHex(*DecodeItemText(crypto::AsBytes(text), "master", saAES256_cbc)), want);
    EXPECT_TRUE(accounts.AccountExists("alice"));
    EXPECT_ERROR_TEXT(accounts.AddAccount("alice", "x"), "账号已存在: alice");
    // Names match regardless of case while passwords are case-sensitive; the first round checks
    // the plain password held in memory, the second round checks the stored hash after Reload.
    for (int round = 0; round < 2; ++round) {  // plain password in memory, then hash after Reload
        EXPECT_TRUE(accounts.Authenticate("Alice", "Secret1")) << round;
        EXPECT_TRUE(accounts.Authenticate("ALICE", "Secret1")) << round;
        EXPECT_FALSE(accounts.Authenticate("Alice", "secret1")) << round;
        EXPECT_FALSE(accounts.Authenticate("Alice", "")) << round;
        EXPECT_FALSE(accounts.Authenticate("nobody", "Secret1")) << round;
        accounts.Reload();
    }
    TUser* u = fs.Users()->FindUser("Alice");
    EXPECT_EQ(u->Password(), "") << "the plain password never reaches the file";
    EXPECT_EQ(u->HashPassword(), PasswordHash("Secret1"));
    EXPECT_EQ(u->Authentications(), UserAuthentications({uaPassword}));
    EXPECT_EQ(u->SSHChannelPermissions(), kAllChannelPermissions);
    // The SSH server's own check gives the same answer for an account made here.
    StorageClientInfo info;
    info.User = "alice";
    bool accept = true;
    // CheckUserPass reports through its accept flag, which the test presets to true so that a
    // refusal would be visible.
    TStorageUtils::CheckUserPass(&fs, info, "Secret1", accept);
    EXPECT_TRUE(accept);
}

TEST_F(AccountStore, NamesKeepTheirBlanksAndMustBeFileNames) {
    // A leading blank is kept in the name, so "bob" finds nothing; only names that are entirely
    // blank are refused, and path components are rejected as file names.
    accounts.AddAccount(" bob", "pw");
    EXPECT_EQ(accounts.ListAccounts(), (std::vector<std::string>{" bob"}));
    EXPECT_FALSE(accounts.AccountExists("bob"));
    EXPECT_ERROR_TEXT(accounts.AddAccount("  ", "pw"), "账号名不能为空");
    EXPECT_ERROR_TEXT(accounts.AddAccount("../evil", "pw"), "Object name is not a valid file name");
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{" bob.usr"}));
}

TEST_F(AccountStore, SetPasswordAndDelete) {
    accounts.AddAccount("carl", "one");
    EXPECT_ERROR_TEXT(accounts.SetPassword("nobody", "x"), "账号不存在: nobody");
    const auto before = Inodes(folder);
    // Setting the same password leaves the file's inode unchanged, which shows nothing was
    // written.
    accounts.SetPassword("carl", "one");
    EXPECT_EQ(Inodes(folder), before) << "the same password writes nothing";
    accounts.SetPassword("CARL", "two");
    accounts.Reload();
    EXPECT_TRUE(accounts.Authenticate("carl", "two"));
    EXPECT_FALSE(accounts.Authenticate("carl", "one"));
    // Deleting a missing account does nothing, and deletion matches names regardless of case.
    accounts.DeleteAccount("nobody");
    accounts.DeleteAccount("Carl");
    EXPECT_TRUE(FolderFiles(folder).empty());
    EXPECT_FALSE(accounts.AccountExists("carl"));
    EXPECT_TRUE(accounts.ListAccounts().empty());
}

TEST_F(AccountStore, ApplyVaultRewritesOnlyWhenThePasswordChanges) {
    accounts.AddAccount("dora", "d");
    accounts.AddAccount("ed", "e");
    // A key file sits next to the two user files, so re-sealing must rewrite keys as well, for
    // three files in all.
    auto key = std::make_unique<TKey>(fs.Keys());
    key->SetKeyName("QuaySSHServer_RSA");
    key->Generate(aaRSA, 1024);
    fs.Keys()->Add(std::move(key));

    const auto before = Inodes(folder);
    // The same password keeps every inode; a new password replaces every file.
    accounts.ApplyVault("master", "master");
    EXPECT_EQ(Inodes(folder), before);
    accounts.ApplyVault("master", "next");
    const auto after = Inodes(folder);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << "file " << i;
    EXPECT_EQ(FolderFiles(folder).size(), 3u);
    EXPECT_TRUE(accounts.Authenticate("dora", "d"));
    accounts.Reload();
    EXPECT_TRUE(accounts.Authenticate("ed", "e"));

    // Undo by swapping the passwords; a store that the wrong password opens reads names
    // only, and its items then fail when used.
    accounts.ApplyVault("next", "master");
    TFileStorage other;
    TSftpAccounts wrong;
    wrong.SetStorage(&other);
    wrong.SetPath(folder);
    wrong.ApplyVault("bad", "bad");
    // The wrong password still lists both names, but using an item throws "Wrong data format".
    EXPECT_EQ(wrong.ListAccounts().size(), 2u);
    EXPECT_ERROR_TEXT(wrong.Authenticate("dora", "d"), "Wrong data format");
}

TEST_F(AccountStore, ApplyVaultThatFailsPartWayLeavesTheOldPassword) {
    accounts.AddAccount("fay", "f");
    accounts.AddAccount("gus", "g");
    // The damaged item makes ApplyVault throw; the storage keeps "master" and the folder holds no
    // added or lost files.
    testing::WriteText(UserFile("zz_damaged"), "QSE2broken");
    EXPECT_ERROR_TEXT(accounts.ApplyVault("master", "next"), "Wrong data format");
    EXPECT_EQ(fs.Password(), "master");
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"fay.usr", "gus.usr", "zz_damaged.usr"}));
}

TEST_F(AccountStore, CommandLineAccountsAreStoredPlain) {
    // A storage that never had ApplyVault called writes plain items, and the store sealed under a
    // master password still loads them.
    TFileStorage cli;
    TAccounts store;
    store.SetStorage(&cli);
    store.SetPath(folder);
    store.AddAccount("hal", "h");
    EXPECT_EQ(ReadText(UserFile("hal")).substr(0, 4), "QSP2");
    accounts.Reload();
    EXPECT_TRUE(accounts.Authenticate("hal", "h")) << "a plain item loads under a master password";
}

}  // namespace
}  // namespace quay::store

namespace quay::store {
namespace {

// A store that holds a sealed account and is locked (its master password was not entered)
// writes nothing and lets nobody in, whatever the way in.
TEST_F(AccountStore, ALockedStoreRefusesEveryWriteAndEveryLogin) {
    accounts.AddAccount("alice", "alice-pw");
    TFileStorage locked;
    TAccounts view;
    view.SetStorage(&locked);
    view.SetPath(folder);
    view.ApplyVault("", "");  // a start without the master password
    locked.SetLocked(true);
    const std::vector<std::string> before = FolderFiles(folder);
    const std::string alice = ReadText(UserFile("alice"));

    // Returns true only for an EEngineError whose code is seStorageLocked; returning normally or
    // any other engine error counts as not refused.
    auto refused = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const EEngineError& e) {
            return e.Code() == TEngineErrorCode::seStorageLocked;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { view.AddAccount("mallory", "pw"); }));
    EXPECT_TRUE(refused([&] { view.SetPassword("alice", "new-pw"); }));
    EXPECT_TRUE(refused([&] { view.DeleteAccount("alice"); }));
    // Changing the vault password is a write too, so a locked store refuses it.
    EXPECT_TRUE(refused([&] { view.ApplyVault("", "other"); }));
    EXPECT_EQ(FolderFiles(folder), before);
    EXPECT_EQ(ReadText(UserFile("alice")), alice);

    EXPECT_FALSE(view.Authenticate("alice", "alice-pw"));
    StorageClientInfo info;
    info.User = "alice";
    bool accept = true;
    bool handler_saw_refusal = false;
    locked.SetOnCheckUserPass(
        [&](TStorage&, StorageClientInfo&, const std::string&, bool& a) { handler_saw_refusal = !a; });
    TStorageUtils::CheckUserPass(&locked, info, "alice-pw", accept);
    EXPECT_FALSE(accept);
    EXPECT_TRUE(handler_saw_refusal) << "the handler is still called, so the refusal can be logged";

    // Unlocked with the right password, the same objects work again.
    locked.SetLocked(false);
    // After unlocking, applying the right master password reopens the items, and a new account is
    // written sealed.
    view.ApplyVault("master", "master");
    EXPECT_TRUE(view.Authenticate("alice", "alice-pw"));
    view.AddAccount("bob", "bob-pw");
    EXPECT_EQ(ReadText(UserFile("bob")).substr(0, 4), "QSE2");
}

}  // namespace
}  // namespace quay::store
