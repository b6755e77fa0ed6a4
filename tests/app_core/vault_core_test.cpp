// The master password without a window: what an unattended start does with a handed
// password (right, wrong, unreadable or none) on a protected store, the set-up over items
// that are already encrypted, the sealing of plain items at an unlock, and the check that
// every item opens before a change of password.
#include "app/core/cli_password.h"
#include "app/core/server_core.h"
#include "app/core/vault.h"
#include "platform/data_folder.h"
#include "platform/environment.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/file_storage.h"
#include "tests/platform/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace app = quay::app;
namespace store = quay::store;

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class VaultCore : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = quay::platform::DataFolder();
        quay::platform::SetDataFolder(dir_.path());
        home_.emplace("HOME", dir_.path() + "home");
        store::AppSettings().SetVaultPassword("");
    }
    void TearDown() override {
        core_.reset();
        store::AppSettings().SetVaultPassword("");
        quay::platform::SetDataFolder(saved_);
    }

    // One unattended start, as a new process, with `handed` given over (none when null).
    app::ServerCore& Start(const char* handed) {
        core_.reset();
        store::AppSettings().SetVaultPassword("");
        log_.clear();
        if (handed) app::SetHandedPassword(handed);
        app::ServerReports reports;
        reports.LogFTP = [this](const std::string& line) { log_ += line + "\n"; };
        reports.LogSFTP = reports.LogFTP;
        reports.Notify = [this](const std::string& text) { log_ += "[cli] " + text + "\n"; };
        core_ = std::make_unique<app::ServerCore>(reports);
        core_->StartUp();
        return *core_;
    }
    std::string Ftp(const std::string& name) const { return dir_.path() + "etc/ftp/" + name + ".usr"; }
    std::string Sftp(const std::string& file) const { return dir_.path() + "etc/sftp/" + file; }

    // An account file written in the clear, as an older version left it.
    void WritePlainAccount(const std::string& folder, const std::string& name, const std::string& password) {
        store::TFileStorage clear;
        store::TAccounts accounts;
        accounts.SetStorage(&clear);
        accounts.SetPath(folder);
        accounts.ApplyVault("", "");
        accounts.AddAccount(name, password);
    }

    quay::testing::TempDir dir_;
    std::optional<quay::testing::ScopedEnv> home_;
    std::string saved_;
    std::string log_;
    std::unique_ptr<app::ServerCore> core_;
};

TEST_F(VaultCore, AProtectedStoreTakesNoAccountWithoutItsPassword) {
    Start("master-pw");
    const std::string alice = "alice", alice_pw = "alice-pw";
    core_->RunCreateAccount(&alice, &alice_pw);
    ASSERT_EQ(Read(Ftp("alice")).substr(0, 4), "QSE2");
    const std::string key = Read(Sftp("QuaySSHServer_RSA.key"));

    const std::string bob = "bob", bob_pw = "bob-pw";
    const struct {
        const char* handed;
        const char* unreadable;
        const char* why;
    } cases[] = {
        {nullptr, nullptr, "QUAY_MASTER_PASSWORD_FD"},
        {"wrong-pw", nullptr, "The master password handed over is wrong"},
        {nullptr, "no such descriptor", "could not be read: no such descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.unreadable) app::FailHandedPassword(c.unreadable);
        app::ServerCore& core = Start(c.handed);
        EXPECT_TRUE(core.StoresLocked());
        try {
            core.RunCreateAccount(&bob, &bob_pw);
            ADD_FAILURE() << "an account was added";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("The account was not added."), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(Ftp("bob")));
        EXPECT_FALSE(std::filesystem::exists(Sftp("bob.usr")));
        EXPECT_EQ(Read(Sftp("QuaySSHServer_RSA.key")), key);
        // Logins are refused too, with the reason in the log.
        EXPECT_FALSE(store::Accounts().Authenticate("alice", "alice-pw"));
        EXPECT_EQ(log_.find("TEngineError"), std::string::npos) << log_;
        EXPECT_EQ(log_.find("runtime_error"), std::string::npos) << log_;
    }

    // The right password unlocks: the account is added, sealed like the first.
    Start("master-pw");
    EXPECT_FALSE(core_->StoresLocked());
    core_->RunCreateAccount(&bob, &bob_pw);
    EXPECT_EQ(Read(Ftp("bob")).substr(0, 4), "QSE2");
    EXPECT_EQ(Read(Sftp("bob.usr")).substr(0, 4), "QSE2");
}

TEST_F(VaultCore, SetUpOverEncryptedItemsChecksThemAndSealsOnlyThePlainOnes) {
    Start("master-pw");
    const std::string alice = "alice", alice_pw = "alice-pw";
    core_->RunCreateAccount(&alice, &alice_pw);
    const std::string sealed_alice = Read(Ftp("alice"));
    // A fresh host key is wanted: the SFTP folder goes, the FTP store stays; an older
    // version left a plain account beside the sealed one.
    core_.reset();
    std::filesystem::remove_all(dir_.path() + "etc/sftp");
    WritePlainAccount(dir_.path() + "etc/ftp/", "carol", "carol-pw");

    // Made with another password: said, and nothing changes.
    Start("other-pw");
    EXPECT_NE(log_.find("encrypted with another master password"), std::string::npos) << log_;
    EXPECT_NE(log_.find(Ftp("alice")), std::string::npos) << log_;
    EXPECT_EQ(Read(Ftp("alice")), sealed_alice);
    EXPECT_EQ(Read(Ftp("carol")).substr(0, 4), "QSP2");
    EXPECT_FALSE(std::filesystem::exists(Sftp("QuaySSHServer_RSA.key"))) << "no key made in the clear";
    EXPECT_TRUE(core_->StoresLocked());

    // The password they were made with: the sealed item is kept, the plain one sealed.
    Start("master-pw");
    EXPECT_EQ(log_.find("Wrong data format"), std::string::npos) << log_;
    EXPECT_FALSE(core_->StoresLocked());
    EXPECT_EQ(Read(Ftp("alice")), sealed_alice);
    EXPECT_EQ(Read(Ftp("carol")).substr(0, 4), "QSE2");
    EXPECT_TRUE(app::HostKeyOpensWith(dir_.path() + "etc/sftp/", "master-pw"));
    EXPECT_THROW(app::HostKeyOpensWith(dir_.path() + "etc/sftp/", ""), std::exception);
    EXPECT_TRUE(store::Accounts().Authenticate("alice", "alice-pw"));
    EXPECT_TRUE(store::Accounts().Authenticate("carol", "carol-pw"));
}

TEST_F(VaultCore, AnUnlockSealsPlainItemsAndSaysHowMany) {
    Start("master-pw");
    core_.reset();
    WritePlainAccount(dir_.path() + "etc/ftp/", "dave", "dave-pw");
    WritePlainAccount(dir_.path() + "etc/sftp/", "dave", "dave-pw");
    Start("master-pw");
    EXPECT_NE(log_.find("2 account items that were stored unencrypted are now encrypted"), std::string::npos) << log_;
    EXPECT_EQ(Read(Ftp("dave")).substr(0, 4), "QSE2");
    EXPECT_EQ(Read(Sftp("dave.usr")).substr(0, 4), "QSE2");
    EXPECT_TRUE(store::Accounts().Authenticate("dave", "dave-pw"));
    EXPECT_TRUE(store::SftpAccounts().Authenticate("dave", "dave-pw"));
    // Nothing left to seal: no line the next time.
    Start("master-pw");
    EXPECT_EQ(log_.find("stored unencrypted"), std::string::npos) << log_;
}

TEST_F(VaultCore, EveryItemMustOpenBeforeAChangeNamingTheOneThatDoesNot) {
    Start("master-pw");
    const std::string alice = "alice", alice_pw = "alice-pw";
    core_->RunCreateAccount(&alice, &alice_pw);
    EXPECT_NO_THROW(core_->CheckStoresOpenWith("master-pw"));
    std::string text = Read(Sftp("alice.usr"));
    text[10] = text[10] == 'A' ? 'B' : 'A';
    std::ofstream(Sftp("alice.usr"), std::ios::binary | std::ios::trunc) << text;
    try {
        core_->CheckStoresOpenWith("master-pw");
        ADD_FAILURE() << "a damaged item passed";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(Sftp("alice.usr")), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("nothing was changed"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Read(Sftp("alice.usr")), text);
}

}  // namespace
