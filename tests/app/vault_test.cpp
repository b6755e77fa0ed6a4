// The master password: first-run set-up, unlock with three attempts, and the change from
// the settings tab with its rollback, each on a data folder of its own with the dialogs
// answered as an operator would.
#include "app/core/vault.h"
#include "app/main_window.h"
#include "ftp/server.h"
#include "platform/data_folder.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/file_storage.h"
#include "store/item_file.h"
#include "tests/app/app_test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using quay::app::TForm2;
using quay::testing::ModalAnswerer;
namespace store = quay::store;

namespace {

// Expected entries as ModalAnswerer::Seen records them, in the order the dialogs appeared.
const QString kSet = QStringLiteral("Master password set.");
const QString kShortAgain =
    QStringLiteral("The startup password must be at least 6 characters. Please enter a longer one.");
const QString kLater =
    QStringLiteral("You can enter it later with \"Unlock / Set master password\" on the Settings tab.");
const QString kSetupCaption = QStringLiteral("[password] Set program startup password");
const QString kUnlockCaption = QStringLiteral("[password] Enter program startup password");

// The attempt count shown after each wrong entry, from 2 down to 0.
QString WrongLeft(int n) {
    return QStringLiteral("Wrong master password, please try again. (attempts left: %1)").arg(n);
}

class Vault : public ::testing::Test {
protected:
    // Each test gets its own data folder. The vault password is cleared because settings outlive a
    // single window.
    void SetUp() override {
        saved_ = quay::platform::DataFolder();
        quay::platform::SetDataFolder(dir_.path());
        store::AppSettings().SetVaultPassword("");
    }
    // The fault hook is cleared too, so a failing test cannot leave it set for the next one.
    void TearDown() override {
        store::files::SetFaultHook(nullptr);
        store::AppSettings().SetVaultPassword("");
        quay::platform::SetDataFolder(saved_);
    }

    // One interactive start with its dialogs answered by `steps`; what they said goes to `seen`.
    std::unique_ptr<TForm2> Start(std::deque<ModalAnswerer::Step> steps, QStringList* seen = nullptr) {
        // Clearing the password makes the new window behave like a fresh process start.
        store::AppSettings().SetVaultPassword("");  // a new process starts without one
        // The answerer lives only while the window is built, so its steps answer the dialogs the
        // constructor opens. Seen is copied before the answerer goes.
        ModalAnswerer answerer(std::move(steps));
        auto w = std::make_unique<TForm2>(QStringList{});
        // Counts requests to end the program instead of ending the test run.
        w->TerminateApplication = [this] { ++terminated_; };
        if (seen) *seen = answerer.Seen();
        return w;
    }

    std::string SftpStorage() const { return dir_.path() + "etc/sftp/"; }
    std::string KeyFile() const { return SftpStorage() + "QuaySSHServer_RSA.key"; }

    quay::testing::TempDir dir_;
    std::string saved_;
    int terminated_ = 0;
};

std::string Bytes(const std::string& path) { return quay::testing::ReadFile(path); }

// A login check that counts an unreadable store as a refusal.
bool Opens(store::AccountsBase& accounts, const char* name, const char* password) {
    // Any exception from the store is turned into false, so a locked or unreadable store counts as
    // a refused login.
    try {
        return accounts.Authenticate(name, password);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TEST_F(Vault, FirstRunAsksAgainAfterAShortPasswordThenSetsOneAndEncryptsTheStore) {
    QStringList seen;
    // A five-character entry is refused and the set-up asks again, in the same dialog run.
    auto w = Start(
        {ModalAnswerer::Type("12345"), ModalAnswerer::Ok(), ModalAnswerer::Type("  secret1  "), ModalAnswerer::Ok()},
        &seen);
    // The first answer is five characters, so it is refused and the prompt returns. The padded
    // second answer is stored trimmed.
    EXPECT_EQ(seen, (QStringList{kSetupCaption, kShortAgain, kSetupCaption, kSet}));
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), "secret1");  // blanks removed
    EXPECT_TRUE(quay::app::HostKeyOpensWith(SftpStorage(), "secret1"));
    // Without the password the host key cannot be opened, so it was written encrypted.
    EXPECT_THROW(quay::app::HostKeyOpensWith(SftpStorage(), ""), std::exception);
    store::Accounts().AddAccount("alice", "alice-pw");
    // The account file starts with "QSE2", the header the store writes when the account is
    // encrypted.
    EXPECT_EQ(Bytes(dir_.path() + "etc/ftp/alice.usr").substr(0, 4), "QSE2");
}

// After a real Cancel nothing may be written in the clear and nobody logs in, as the
// message says; the password can then be set from the window without a restart.
TEST_F(Vault, ACancelledSetUpLeavesTheStoresClosedUntilThePasswordIsSetFromTheWindow) {
    const QString none =
        QStringLiteral(
            "No master password set: the encrypted storage cannot be initialised, so the account store and SFTP are "
            "unavailable this time.\n") +
        kLater;
    // A Cancel and an entry of only blanks, trimmed to empty, must end the same way.
    for (auto step : {ModalAnswerer::Cancel(), ModalAnswerer::Type("   ")}) {
        QStringList seen;
        auto w = Start({step, ModalAnswerer::Ok()}, &seen);
        EXPECT_EQ(seen, (QStringList{kSetupCaption, none}));
        EXPECT_EQ(store::AppSettings().GetVaultPassword(), "");
        EXPECT_FALSE(std::filesystem::exists(KeyFile())) << "no host key written in the clear";
        // No host key name means SFTP has no key to start with.
        EXPECT_EQ(w->SSHServer().KeyNameRSA(), "");
        // Both account stores refuse writes while no password is set.
        EXPECT_THROW(store::Accounts().AddAccount("mallory", "pw"), store::EEngineError);
        EXPECT_THROW(store::SftpAccounts().AddAccount("mallory", "pw"), store::EEngineError);
        EXPECT_FALSE(std::filesystem::exists(dir_.path() + "etc/ftp/mallory.usr"));
        EXPECT_TRUE(w->MemoSFTP->toPlainText().contains("No host key was generated"))
            << w->MemoSFTP->toPlainText().toStdString();
    }

    auto w = Start({ModalAnswerer::Cancel(), ModalAnswerer::Ok()});
    ASSERT_NE(w->btnUnlockVault, nullptr);
    EXPECT_EQ(w->btnUnlockVault->text(), "Unlock / Set master password");
    {
        QStringList seen;
        // Answers a short entry, the "ask again" message, a padded valid entry, the "set" message
        // and the final "available" message.
        ModalAnswerer answerer({ModalAnswerer::Type("abc"), ModalAnswerer::Ok(), ModalAnswerer::Type(" secret1 "),
                                ModalAnswerer::Ok(), ModalAnswerer::Ok()});
        w->btnUnlockVault->click();
        EXPECT_EQ(answerer.Seen(), (QStringList{kSetupCaption, kShortAgain, kSetupCaption, kSet,
                                                "The master password was entered: the account store and SFTP are "
                                                "available."}));
    }
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), "secret1");
    EXPECT_EQ(w->SSHServer().KeyNameRSA(), quay::app::kHostKeyName);
    EXPECT_THROW(quay::app::HostKeyOpensWith(SftpStorage(), ""), std::exception);
    store::Accounts().AddAccount("alice", "alice-pw");
    EXPECT_EQ(Bytes(dir_.path() + "etc/ftp/alice.usr").substr(0, 4), "QSE2");
    EXPECT_TRUE(store::Accounts().Authenticate("alice", "alice-pw"));
    // Once unlocked the action says so and changes nothing.
    ModalAnswerer answerer({ModalAnswerer::Ok()});
    // A second click only reports that the session is already unlocked.
    w->btnUnlockVault->click();
    EXPECT_EQ(answerer.Seen(), (QStringList{"The master password has already been entered in this session."}));
}

// A cancelled unlock leaves a protected store locked: no account is added beside the sealed
// ones, and the unlock from the window opens it later.
TEST_F(Vault, ACancelledUnlockRefusesAccountChangesUntilUnlockedFromTheWindow) {
    // The first start sets secret1, so alice is written encrypted with it.
    auto w = Start({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    store::Accounts().AddAccount("alice", "ftp-pw");
    w.reset();
    QStringList seen;
    // Cancels the unlock prompt, then confirms the cancellation message and the one that follows
    // it.
    w = Start({ModalAnswerer::Cancel(), ModalAnswerer::Ok(), ModalAnswerer::Ok()}, &seen);
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen[1],
              "Master password entry cancelled: the account store and SFTP are unavailable this time.\n" + kLater);
    EXPECT_THROW(store::Accounts().AddAccount("mallory", "pw"), store::EEngineError);
    // Changing and deleting an existing account are refused as well, and the file stays in place.
    EXPECT_THROW(store::Accounts().SetPassword("alice", "pw"), store::EEngineError);
    EXPECT_THROW(store::Accounts().DeleteAccount("alice"), store::EEngineError);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "etc/ftp/mallory.usr"));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "etc/ftp/alice.usr"));
    EXPECT_FALSE(Opens(store::Accounts(), "alice", "ftp-pw"));

    {
        // A wrong password entered from the window unlocks nothing and reports that nothing was
        // changed.
        ModalAnswerer answerer({ModalAnswerer::Type("secret9"), ModalAnswerer::Ok()});
        w->btnUnlockVault->click();
        EXPECT_EQ(answerer.Seen(),
                  (QStringList{kUnlockCaption, "The current master password is wrong; nothing was changed."}));
    }
    ModalAnswerer right({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    w->btnUnlockVault->click();
    EXPECT_EQ(right.Seen(), (QStringList{kUnlockCaption,
                                         "The master password was entered: the account store and SFTP "
                                         "are available."}));
    EXPECT_TRUE(store::Accounts().Authenticate("alice", "ftp-pw"));
    EXPECT_EQ(w->SSHServer().KeyNameRSA(), quay::app::kHostKeyName);
}

TEST_F(Vault, UnlockCountsThreeAttemptsAndAWrongEntryNeverReachesTheStores) {
    auto w = Start({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    store::Accounts().AddAccount("alice", "ftp-pw");
    store::SftpAccounts().AddAccount("alice", "sftp-pw");
    w.reset();

    QStringList seen;
    // Three wrong entries, an OK for each count message, then OKs for the final message and the
    // SFTP message after it.
    w = Start({ModalAnswerer::Type("wrong-1"), ModalAnswerer::Ok(), ModalAnswerer::Type("wrong-2"), ModalAnswerer::Ok(),
               ModalAnswerer::Type("wrong-3"), ModalAnswerer::Ok(), ModalAnswerer::Ok(), ModalAnswerer::Ok()},
              &seen);
    ASSERT_GE(seen.size(), 8);
    EXPECT_EQ(seen.mid(0, 7),
              (QStringList{kUnlockCaption, WrongLeft(2), kUnlockCaption, WrongLeft(1), kUnlockCaption, WrongLeft(0),
                           "The master password was wrong too many times: the program will continue "
                           "to start, but the account store and SFTP are unavailable.\n" +
                               kLater}));
    // The host key step then reports that SFTP cannot start, and keeps the key file.
    EXPECT_TRUE(seen[7].startsWith("SFTP cannot start: the master password does not match the sftp data"));
    // Nothing was unlocked, and the SFTP storage does not hold the last wrong entry.
    EXPECT_EQ(w->SSHServer().KeyNameRSA(), "");
    EXPECT_NE(w->SFTPStorage().Password(), "wrong-3");
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), "");
    EXPECT_FALSE(Opens(store::Accounts(), "alice", "ftp-pw"));
    w.reset();

    // A right entry after a wrong one unlocks; the stores hold the right password only.
    w = Start({ModalAnswerer::Type("nope-nope"), ModalAnswerer::Ok(), ModalAnswerer::Type(" secret1 ")}, &seen);
    // A correct entry opens no message, so Seen ends with the second prompt.
    EXPECT_EQ(seen, (QStringList{kUnlockCaption, WrongLeft(2), kUnlockCaption}));
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), "secret1");
    EXPECT_EQ(w->SFTPStorage().Password(), "secret1");
    EXPECT_EQ(w->SSHServer().KeyNameRSA(), quay::app::kHostKeyName);
    EXPECT_TRUE(store::Accounts().Authenticate("alice", "ftp-pw"));
    EXPECT_TRUE(store::SftpAccounts().Authenticate("alice", "sftp-pw"));
    // Each store keeps its own account passwords, so the FTP password fails on SFTP.
    EXPECT_FALSE(store::SftpAccounts().Authenticate("alice", "ftp-pw"));
}

TEST_F(Vault, ChangeIsRefusedBeforeAnythingIsTouched) {
    auto w = Start({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    const std::string key = Bytes(KeyFile());
    struct Row {
        const char* typed;
        std::deque<ModalAnswerer::Step> steps;
        QStringList want;
    };
    const QString confirm = QStringLiteral("[password] Confirm current startup password");
    std::vector<Row> rows;
    // Each row is refused with its own message, in the order the change checks: empty, too short,
    // same as current after trimming, cancelled confirmation, wrong confirmation, and No to the
    // restart question.
    rows.push_back(
        {"", {ModalAnswerer::Ok()}, {"Please enter the new master password in the \"Master password\" box first."}});
    rows.push_back(
        {"abc", {ModalAnswerer::Ok()}, {"The startup password must be at least 6 characters; nothing was changed."}});
    rows.push_back({" secret1 ",
                    {ModalAnswerer::Ok()},
                    {"The new master password is the same as the current one; nothing was changed."}});
    rows.push_back({"secret2",
                    {ModalAnswerer::Cancel(), ModalAnswerer::Ok()},
                    {confirm, "Master password change cancelled; nothing was changed."}});
    rows.push_back({"secret2",
                    {ModalAnswerer::Type("secret9"), ModalAnswerer::Ok()},
                    {confirm, "The current master password is wrong; nothing was changed."}});
    rows.push_back({"secret2",
                    {ModalAnswerer::Type("secret1"), ModalAnswerer::Press(QMessageBox::No)},
                    {confirm,
                     "The program must be restarted for the new master password to take effect.\n\nAre you "
                     "sure you want to change it?"}});
    // After every row the password, the SFTP storage and, below, the host key bytes are still the
    // same.
    for (auto& r : rows) {
        w->edtSetVault->setText(QString::fromLatin1(r.typed));
        ModalAnswerer answerer(std::move(r.steps));
        w->btnChangeVault->click();
        EXPECT_EQ(answerer.Seen(), r.want) << r.typed;
        EXPECT_EQ(store::AppSettings().GetVaultPassword(), "secret1");
        EXPECT_EQ(w->SFTPStorage().Password(), "secret1") << r.typed;
    }
    EXPECT_EQ(Bytes(KeyFile()), key);
    EXPECT_EQ(terminated_, 0);

    // A session that was never unlocked cannot change anything.
    w.reset();
    // A start whose set-up was cancelled leaves the session locked, so the change is refused
    // outright.
    w = Start({ModalAnswerer::Cancel(), ModalAnswerer::Ok()});
    w->edtSetVault->setText("secret2");
    ModalAnswerer answerer({ModalAnswerer::Ok()});
    w->btnChangeVault->click();
    EXPECT_EQ(answerer.Seen(), (QStringList{"This session has not been unlocked (no master password entered), so the "
                                            "master password cannot be changed.\nPlease restart the program and enter "
                                            "the current master password, then try again."}));
}

TEST_F(Vault, ChangeReEncryptsBothStoresAndEndsTheProgram) {
    auto w = Start({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    store::Accounts().AddAccount("alice", "ftp-pw");
    store::SftpAccounts().AddAccount("alice", "sftp-pw");
    w->edtSetVault->setText("secret2");
    {
        // Confirms with the current password and answers Yes to the restart question.
        ModalAnswerer answerer({ModalAnswerer::Type("secret1"), ModalAnswerer::Press(QMessageBox::Yes)});
        w->btnChangeVault->click();
        EXPECT_EQ(answerer.Seen().size(), 2);  // no further message: the program ends
    }
    // A successful change asks to end the program exactly once.
    EXPECT_EQ(terminated_, 1);
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), "secret2");
    w.reset();

    QStringList seen;
    // After the restart the old password is refused and the new one opens both stores and the host
    // key.
    w = Start({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok(), ModalAnswerer::Type("secret2")}, &seen);
    EXPECT_EQ(seen, (QStringList{kUnlockCaption, WrongLeft(2), kUnlockCaption}));
    EXPECT_TRUE(store::Accounts().Authenticate("alice", "ftp-pw"));
    EXPECT_TRUE(store::SftpAccounts().Authenticate("alice", "sftp-pw"));
    EXPECT_EQ(w->SSHServer().KeyNameRSA(), quay::app::kHostKeyName);
}

namespace {
// Shared with FailAtItem, which runs as a plain function pointer and so cannot capture state.
int g_items_done = 0;
int g_fail_at = 0;
// Only "item-done" steps are counted. The g_fail_at-th one throws, so with 4 the fourth item fails
// after being written.
void FailAtItem(const char* step) {
    if (std::string_view(step) == "item-done" && ++g_items_done == g_fail_at) throw std::runtime_error("disk full");
}
}  // namespace

TEST_F(Vault, ChangeThatFailsHalfWayRollsBackEveryItem) {
    auto w = Start({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    store::Accounts().AddAccount("alice", "ftp-pw");
    store::Accounts().AddAccount("bob", "ftp-bob");
    store::SftpAccounts().AddAccount("alice", "sftp-pw");
    store::SftpAccounts().AddAccount("bob", "sftp-bob");
    // Items in order: FTP alice, FTP bob, SFTP host key, SFTP alice, SFTP bob. Failing
    // after the fourth leaves the FTP store wholly and the SFTP store partly re-encrypted.
    // FTP runs before the change: it runs again afterwards, and its label says so.
    const int port = quay::testing::FreeLoopbackPort();
    w->edtFTPPort->setText(QString::number(port));
    w->btnFTPStart->click();
    ASSERT_TRUE(w->FTPServer().Active());
    g_items_done = 0;
    g_fail_at = 4;
    store::files::SetFaultHook(&FailAtItem);
    w->edtSetVault->setText("secret2");
    {
        ModalAnswerer answerer(
            {ModalAnswerer::Type("secret1"), ModalAnswerer::Press(QMessageBox::Yes), ModalAnswerer::Ok()});
        w->btnChangeVault->click();
        ASSERT_EQ(answerer.Seen().size(), 3);
        // Three entries: the confirmation, the Yes, and the failure message acknowledged with OK.
        EXPECT_EQ(answerer.Seen()[2],
                  "Change failed (rolled back to the original master password): disk full\n\nPlease make sure the data "
                  "files under etc\\ftp and etc\\sftp are not locked by another program, then try again.\n\nThe "
                  "services that were running have been started again.");
    }
    store::files::SetFaultHook(nullptr);
    EXPECT_TRUE(w->FTPServer().Active());
    EXPECT_EQ(w->lblFTPStatus->text(), QStringLiteral("Running (port %1)").arg(port));
    EXPECT_FALSE(w->SSHServer().Active());
    EXPECT_EQ(w->lblSFTPStatus->text(), "Not started");
    // Still 4, so no further "item-done" step was reported after the failure.
    EXPECT_EQ(g_items_done, 4);
    EXPECT_EQ(terminated_, 0);
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), "secret1");
    // Within the same session bob still logs in with the old password.
    EXPECT_TRUE(store::Accounts().Authenticate("bob", "ftp-bob"));
    w.reset();

    // Every account opens with the old password after a restart; the new one is refused.
    QStringList seen;
    // After the restart the new password is refused and the old one opens every item again.
    w = Start({ModalAnswerer::Type("secret2"), ModalAnswerer::Ok(), ModalAnswerer::Type("secret1")}, &seen);
    EXPECT_EQ(seen, (QStringList{kUnlockCaption, WrongLeft(2), kUnlockCaption}));
    for (auto [name, ftp, sftp] :
         {std::tuple{"alice", "ftp-pw", "sftp-pw"}, std::tuple{"bob", "ftp-bob", "sftp-bob"}}) {
        EXPECT_TRUE(store::Accounts().Authenticate(name, ftp)) << name;
        EXPECT_TRUE(store::SftpAccounts().Authenticate(name, sftp)) << name;
    }
    EXPECT_EQ(w->SSHServer().KeyNameRSA(), quay::app::kHostKeyName);
}

// A damaged item stops the change before anything is stopped or rewritten, and is named.
TEST_F(Vault, ADamagedItemStopsTheChangeBeforeAnythingIsRewritten) {
    auto w = Start({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    store::Accounts().AddAccount("alice", "ftp-pw");
    store::SftpAccounts().AddAccount("bob", "sftp-pw");
    const std::string bob = SftpStorage() + "bob.usr";
    std::string text = Bytes(bob);
    // Swaps the byte at offset 12 between 'A' and 'B', so the file differs whatever that byte was.
    // The file must be longer than 12 bytes.
    text[12] = text[12] == 'A' ? 'B' : 'A';
    {
        // Binary and truncating, so exactly the altered bytes replace the file.
        std::ofstream f(bob, std::ios::binary | std::ios::trunc);
        f << text;
    }
    // Snapshots taken after the damage, compared after the refused change.
    const std::string key = Bytes(KeyFile()), alice = Bytes(dir_.path() + "etc/ftp/alice.usr");
    const int port = quay::testing::FreeLoopbackPort();
    w->edtFTPPort->setText(QString::number(port));
    w->btnFTPStart->click();
    w->edtSetVault->setText("secret2");
    ModalAnswerer answerer({ModalAnswerer::Type("secret1"), ModalAnswerer::Ok()});
    w->btnChangeVault->click();
    // Only the confirmation and the error appear, so the damage is found before the restart
    // question.
    ASSERT_EQ(answerer.Seen().size(), 2);
    EXPECT_TRUE(answerer.Seen()[1].contains(QString::fromStdString(bob))) << answerer.Seen()[1].toStdString();
    EXPECT_TRUE(answerer.Seen()[1].contains("nothing was changed"));
    EXPECT_EQ(terminated_, 0);
    // No file was rewritten, and FTP was never stopped.
    EXPECT_EQ(Bytes(KeyFile()), key);
    EXPECT_EQ(Bytes(dir_.path() + "etc/ftp/alice.usr"), alice);
    EXPECT_EQ(Bytes(bob), text);
    EXPECT_TRUE(w->FTPServer().Active());
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), "secret1");
}
