// The folder storage: listing, lazy loading, prefixes and short files, renaming, deleting,
// read-only storages, refused names, and ChangePassword with what it leaves on failure.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crypto/pem.h"
#include "store/item_codec.h"
#include "store/item_file.h"
#include "store/user_record.h"
#include "tests/store/store_fixture.h"

namespace quay::store {
namespace {

using testing::FolderFiles;
using testing::ReadText;
using testing::StorageFixture;
using testing::WriteText;

struct FileStorage : StorageFixture {
    // Inode and change time: a file that was rewritten through a scratch file has a new inode.
    static std::pair<ino_t, long> Stamp(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return {st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L};
    }
    bool LoadsWith(const std::string& password, const std::string& name) {
        try {
            return MakeStorage(password)->Users()->FindUser(name) != nullptr;
        } catch (const EEngineError&) {
            return false;
        }
    }
};

TEST_F(FileStorage, ListsByExtensionIgnoringCaseAndLoadsLazily) {
    auto s = MakeStorage("pw");
    AddUser(*s, "alice", "a");
    AddUser(*s, "Bob", "b");
    std::filesystem::rename(UserFile("Bob"), folder + "/Bob.USR");
    std::filesystem::create_directory(folder + "/dir.usr");
    WriteText(folder + "/notes.txt", "x");
    WriteText(folder + "/damaged.usr", "QSE2garbage");

    auto fresh = MakeStorage("pw");
    std::vector<std::string> names;
    fresh->Users()->GetUserNames(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bob", "alice", "damaged"}));
    EXPECT_EQ(fresh->Users()->Count(), 3) << "listing opens no file, so the damaged one counts";
    ASSERT_NE(fresh->Users()->FindUser("BOB"), nullptr);
    EXPECT_EQ(fresh->Users()->FindUser("bob")->HashPassword(), PasswordHash("b"));
    EXPECT_ERROR_TEXT(fresh->Users()->FindUser("damaged"), "Wrong data format");
    TUser* damaged = fresh->Users()->FindUser("damaged");
    ASSERT_NE(damaged, nullptr) << "a failed load leaves the item without data until Refresh";
    EXPECT_FALSE(damaged->Ready());
    EXPECT_EQ(MakeStorage("pw")->Users()->Count(), 3);
}

TEST_F(FileStorage, ShortFilesPrefixesAndNameCase) {
    auto s = MakeStorage("");
    AddUser(*s, "Carol", "c");
    std::filesystem::create_directories(folder);
    const std::string carol = ReadText(UserFile("Carol"));
    EXPECT_EQ(carol.substr(0, 4), "QSP2");
    WriteText(UserFile("carol2"), carol);  // stored name "Carol" differs from the file name
    WriteText(UserFile("empty"), "");
    WriteText(UserFile("four"), "QSP2");
    WriteText(UserFile("one"), "Q");
    WriteText(UserFile("other"), "-----BEGIN PUBLIC KEY-----\n");
    const std::pair<const char*, const char*> rows[] = {
        {"carol2", "Wrong data format"}, {"empty", "Object not found"},  {"four", "Wrong data format"},
        {"one", "Wrong data format"},    {"other", "Wrong data format"},
    };
    for (const auto& [name, text] : rows) EXPECT_ERROR_TEXT(MakeStorage("")->Users()->FindUser(name), text);
    auto lone = std::make_unique<TUser>();
    lone->SetUserName("x");
    EXPECT_ERROR_TEXT(lone->SetReady(true), "Storage is no set");
}

TEST_F(FileStorage, PlainItemsLoadAfterAPasswordIsSetAndAreSealedOnTheirNextChange) {
    auto plain = MakeStorage("");
    AddUser(*plain, "dave", "d");
    AddUser(*plain, "erin", "e");
    EXPECT_EQ(ReadText(UserFile("dave")).substr(0, 4), "QSP2");

    auto sealed = MakeStorage("master");
    TUser* dave = sealed->Users()->FindUser("dave");
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(ReadText(UserFile("dave")).substr(0, 4), "QSP2") << "loading writes nothing";
    dave->SetHomePath("/d");
    EXPECT_EQ(ReadText(UserFile("dave")).substr(0, 4), "QSE2");
    sealed->ChangePassword("master2");
    EXPECT_EQ(ReadText(UserFile("erin")).substr(0, 4), "QSE2");
    EXPECT_TRUE(LoadsWith("master2", "erin"));
    EXPECT_TRUE(LoadsWith("master2", "dave"));
}

TEST_F(FileStorage, UnchangedValuesWriteNothing) {
    auto s = MakeStorage("pw");
    TUser* u = AddUser(*s, "frank", "f");
    const auto before = Stamp(UserFile("frank"));
    u->SetPassword("f");
    u->SetHomePath("");
    u->SetAuthentications({uaPassword});
    s->ChangePassword("pw");
    s->Users()->Flush();
    s->Users()->Refresh();
    EXPECT_EQ(Stamp(UserFile("frank")), before);
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"frank.usr"}));
}

TEST_F(FileStorage, RenameMovesTheFile) {
    auto s = MakeStorage("pw");
    TUser* g = AddUser(*s, "gina", "g");
    AddUser(*s, "hank", "h");
    g->SetUserName("Gina2");
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"Gina2.usr", "hank.usr"}));
    EXPECT_TRUE(LoadsWith("pw", "Gina2")) << "the record inside follows the new name";
    EXPECT_ERROR_TEXT(g->SetUserName("HANK"), "Object name is duplicated");
    EXPECT_ERROR_TEXT(g->SetUserName("gina2"), "Object name is duplicated");
    EXPECT_ERROR_TEXT(g->SetUserName(""), "Object name missing");
    WriteText(UserFile("stray"), "x");  // a file the list does not know of
    EXPECT_ERROR_TEXT(g->SetUserName("stray"), "An object named stray already exists");
    std::filesystem::remove(UserFile("Gina2"));
    EXPECT_ERROR_TEXT(g->SetUserName("ivy"), "Object not found");
}

TEST_F(FileStorage, NamesThatAreNotFileNamesAreRefusedBeforeAnyWrite) {
    auto s = MakeStorage("pw");
    for (const std::string& name : {std::string("a/b"), std::string("..\\x"), std::string("."), std::string(".."),
                                    std::string("tab\there"), std::string("nul\0x", 5), std::string("../up")}) {
        auto u = std::make_unique<TUser>(s->Users());
        EXPECT_ERROR_TEXT(u->SetUserName(name), "Object name is not a valid file name");
        EXPECT_ERROR_TEXT(s->Users()->CheckUserName(name), "Object name is not a valid file name");
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing was written, not even the folder";
    EXPECT_FALSE(std::filesystem::exists(tmp.Path("etc/up.usr")));
}

TEST_F(FileStorage, RemoveClearRefreshAndDeleteStorage) {
    auto s = MakeStorage("pw");
    TUser* j = AddUser(*s, "jo", "j");
    AddUser(*s, "kim", "k");
    auto key = std::make_unique<TKey>(s->Keys());
    key->SetKeyName("host");
    key->Generate(aaEC, 256);
    s->Keys()->Add(std::move(key));
    s->Users()->Refresh();
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"host.key", "jo.usr", "kim.usr"}));
    j = s->Users()->FindUser("jo");
    std::unique_ptr<TStorageItem> removed = s->Users()->Remove(j);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->StorageList(), nullptr);
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"host.key", "kim.usr"}));
    s->Users()->Clear();
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"host.key"}));
    WriteText(folder + "/old.crt", "c");
    WriteText(folder + "/_tmp.obj", "left over");
    s->DeleteStorage();
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"_tmp.obj"})) << "only item files are deleted";
    std::filesystem::remove(folder + "/_tmp.obj");
    s->DeleteStorage();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(s->Keys()->Count(), 0);
}

TEST_F(FileStorage, ReadOnlyStorageRefusesEveryWrite) {
    auto s = MakeStorage("pw");
    TUser* u = AddUser(*s, "lee", "l");
    s->SetReadOnly(true);
    u = s->Users()->FindUser("lee");
    const std::string ro = "Cannot change read-only storage";
    EXPECT_ERROR_TEXT(u->SetPassword("new"), ro);
    EXPECT_ERROR_TEXT(s->Users()->Flush(), ro);
    EXPECT_ERROR_TEXT(s->ChangePassword("x"), ro);
    EXPECT_ERROR_TEXT(s->DeleteStorage(), ro);
    EXPECT_ERROR_TEXT(s->Users()->Clear(), ro);
    EXPECT_TRUE(LoadsWith("pw", "lee"));
}

TEST_F(FileStorage, KeysInTheRecordFormAndImportedFilesAreRead) {
    const crypto::PKey ec = crypto::PKey::GenerateEc("P-256");
    std::filesystem::create_directories(folder);
    // Kind byte 1, private flag, PrivateKeyInfo, sealed like a user item.
    testing::WriteText(KeyFile("record"),
                       EncodeItemText(EncodeKeyImage(true, false, ec.ToPrivateKeyInfo()), "pw", saAES256_cbc));
    testing::WriteText(KeyFile("kind11"),
                       EncodeItemText(EncodeKeyImage(true, true, ec.ToPrivateKeyInfo()), "pw", saAES256_cbc));
    testing::WriteText(KeyFile("imported"), crypto::PemEncode(crypto::pem::kPrivateKey, ec.ToPrivateKeyInfo()));
    auto s = MakeStorage("pw");
    for (const char* name : {"record", "imported"}) {
        TKey* k = s->Keys()->FindKey(name);
        ASSERT_NE(k, nullptr) << name;
        EXPECT_TRUE(k->IsPrivate()) << name;
        EXPECT_EQ(k->Algorithm(), aaEC) << name;
        EXPECT_TRUE(k->KeyCopy().SamePublic(ec)) << name;
    }
    EXPECT_ERROR_TEXT(s->Keys()->FindKey("kind11"), "Wrong data format");
    // The next change writes the imported key in the storage's own form.
    std::filesystem::remove(KeyFile("kind11"));
    s->ChangePassword("pw2");
    EXPECT_EQ(ReadText(KeyFile("imported")).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
}

// ---- ChangePassword ---------------------------------------------------------------

struct ChangePassword : FileStorage {
    std::vector<std::string> order;  // item files in the order ChangePassword visits them
    void SetUp() override {
        auto s = MakeStorage("old");
        auto key = std::make_unique<TKey>(s->Keys());
        key->SetKeyName("QuaySSHServer_RSA");
        key->Generate(aaRSA, 1024);
        s->Keys()->Add(std::move(key));
        for (const char* n : {"u1", "u2", "u3", "u4"}) AddUser(*s, n, n);
        for (const auto& n : files::ListItemNames(folder, "key")) order.push_back(KeyFile(n));
        for (const auto& n : files::ListItemNames(folder, "usr")) order.push_back(UserFile(n));
    }
    static inline int fail_at = -1;
    static inline int writes = 0;
    static void FailNthWrite(const char* step) {
        if (std::string(step) == "scratch-written" && writes++ == fail_at)
            throw std::system_error(ENOSPC, std::generic_category());
    }
    bool KeyLoadsWith(const std::string& password) {
        try {
            return MakeStorage(password)->Keys()->FindKey("QuaySSHServer_RSA") != nullptr;
        } catch (const EEngineError&) {
            return false;
        }
    }
};

TEST_F(ChangePassword, ReencryptsEveryFileAndLeavesNoScratch) {
    auto s = MakeStorage("old");
    std::vector<std::pair<ino_t, long>> before;
    for (const auto& f : order) before.push_back(Stamp(f));
    s->ChangePassword("new");
    EXPECT_EQ(s->Password(), "new");
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_NE(Stamp(order[i]), before[i]) << order[i];
    EXPECT_EQ(FolderFiles(folder).size(), order.size()) << "no scratch file left";
    EXPECT_TRUE(KeyLoadsWith("new"));
    EXPECT_FALSE(KeyLoadsWith("old"));
    for (const char* n : {"u1", "u4"}) EXPECT_TRUE(LoadsWith("new", n));
}

TEST_F(ChangePassword, AFailedWriteKeepsTheRestOnTheOldPassword) {
    auto s = MakeStorage("old");
    fail_at = 2;  // the third item write fails as on a full disk
    writes = 0;
    files::SetFaultHook(&FailNthWrite);
    EXPECT_ERROR_TEXT(s->ChangePassword("new"), std::system_error(ENOSPC, std::generic_category()).what());
    files::SetFaultHook(nullptr);
    EXPECT_EQ(s->Password(), "old");
    EXPECT_EQ(FolderFiles(folder).size(), order.size()) << "no scratch file left";
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string file = std::filesystem::path(order[i]).filename().string();
        const std::string stem = file.substr(0, file.find('.'));
        const bool is_key = i == 0;
        const bool on_new = static_cast<int>(i) < fail_at;
        if (is_key) {
            EXPECT_TRUE(KeyLoadsWith(on_new ? "new" : "old"));
        } else {
            EXPECT_TRUE(LoadsWith(on_new ? "new" : "old", stem)) << stem;
            EXPECT_FALSE(LoadsWith(on_new ? "old" : "new", stem)) << stem;
        }
    }
}

TEST_F(ChangePassword, ADamagedItemStopsItAtThatItem) {
    WriteText(order[2], "QSE2AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
    auto s = MakeStorage("old");
    EXPECT_ERROR_TEXT(s->ChangePassword("new"), "Wrong data format");
    EXPECT_EQ(s->Password(), "old");
    EXPECT_EQ(FolderFiles(folder).size(), order.size());
    EXPECT_TRUE(KeyLoadsWith("new"));
    const std::string second = std::filesystem::path(order[1]).stem().string();
    const std::string last = std::filesystem::path(order[3]).stem().string();
    EXPECT_TRUE(LoadsWith("new", second));
    EXPECT_TRUE(LoadsWith("old", last));
}

}  // namespace
}  // namespace quay::store
