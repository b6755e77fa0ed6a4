// TManageAccountsForm driven by clicks and typing against two real account stores in a
// scratch data folder; message boxes are read and answered as an operator would.
#include "app/accounts_dialog/manage_accounts_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "tests/app/message_answerer.h"
#include "tests/store/store_fixture.h"
#include "tests/ui/qt_app.h"
#include "ui/language.h"
#include "ui/theme/language_apply.h"
#include "ui/theme/message_box.h"
#include "ui/theme/theme.h"

using quay::app::TManageAccountsForm;
using quay::store::TAccounts;
using quay::store::TFileStorage;
using quay::store::TSftpAccounts;

namespace {

// Registers the Qt application environment once for the whole test binary, before any test runs.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new quay::ui::testing::QtAppEnvironment);

using quay::testing::MessageAnswerer;

// Each test gets a fresh scratch data folder, with an FTP store and an SFTP store, each on its own
// file storage.
struct AccountsDialog : ::testing::Test {
    quay::store::testing::TempFolder data;
    TFileStorage ftpStorage, sftpStorage;
    TAccounts ftp;
    TSftpAccounts sftp;
    QStringList log;
    MessageAnswerer answers;
    std::unique_ptr<TManageAccountsForm> form;

    // English is set first, so the message texts compared below are the English ones. The callback
    // collects the dialog's RefreshAll log lines.
    void SetUp() override {
        quay::ui::InitLanguageTable();
        quay::ui::SetCurrentLanguage(quay::ui::lgEnglish);
        Bind(ftp, ftpStorage, "etc/ftp");
        Bind(sftp, sftpStorage, "etc/sftp");
        quay::app::SetAccountLogCallback([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        // The form goes first, while the callback is still set. The language and layout direction
        // are then restored, so a test that switched to a right-to-left language does not affect
        // the next one.
        form.reset();
        quay::app::SetAccountLogCallback(nullptr);
        quay::ui::SetCurrentLanguage(quay::ui::lgEnglish);
        quay::ui::ApplyLayoutDirection();
    }
    // Each store gets its own subfolder of the scratch folder, so the two stores never share
    // files.
    void Bind(quay::store::AccountsBase& accounts, TFileStorage& storage, const char* sub) {
        accounts.SetStorage(&storage);
        accounts.SetPath(data.Path(sub));
        accounts.ApplyVault("master", "master");
    }
    // Each call builds a new form; the assignment destroys any earlier one.
    TManageAccountsForm& Open() {
        form = std::make_unique<TManageAccountsForm>(nullptr, ftp, sftp);
        form->show();
        return *form;
    }
    static QStringList Entries(QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    // Types key by key, so the edit's change handlers run as they would for a user, which is not
    // what setText does.
    static void Type(QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Clicks the centre of the one row with exactly this text. The assertion ends the helper when
    // the text is missing or appears twice.
    static void ClickEntry(QListWidget* list, const QString& text) {
        const auto items = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << text.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.front()).center());
    }
    // Clicks and waits until the message box it opens was answered.
    void Click(QPushButton* button) {
        const qsizetype before = answers.texts.size();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        // The click is queued because the message box it opens runs its own modal loop. The wait
        // then allows up to 400 pauses of 5 ms for the answerer to record a new message.
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        for (int i = 0; i < 400 && answers.texts.size() == before; ++i) QTest::qWait(5);
        ASSERT_GT(answers.texts.size(), before) << "no message for " << button->objectName().toStdString();
    }
    template <class Fn>
    QString Run(Fn&& command) {
        const qsizetype before = answers.texts.size();
        QTimer::singleShot(0, form.get(), std::forward<Fn>(command));
        for (int i = 0; i < 400 && answers.texts.size() == before; ++i) QTest::qWait(5);
        return answers.texts.size() > before ? answers.Last() : QString();
    }
};

// Add stays disabled until both edits hold text. Both texts are trimmed before use, so the
// password with spaces around it does not authenticate.
TEST_F(AccountsDialog, AddWithCopyCreatesBothAccountsFromTrimmedTexts) {
    auto& f = Open();
    EXPECT_TRUE(f.chkFTPCopyBoth->isChecked());
    EXPECT_FALSE(f.btnFTPAdd->isEnabled());
    Type(f.edtFTPUser, "  alice ");
    EXPECT_FALSE(f.btnFTPAdd->isEnabled());
    Type(f.edtFTPPass, " secret1 ");
    EXPECT_TRUE(f.btnFTPAdd->isEnabled());
    Click(f.btnFTPAdd);
    EXPECT_EQ(answers.Last(), "Account created: alice");
    EXPECT_EQ(answers.buttons.back(), "OK");
    EXPECT_TRUE(ftp.Authenticate("alice", "secret1"));
    EXPECT_TRUE(sftp.Authenticate("alice", "secret1"));
    EXPECT_FALSE(ftp.Authenticate("alice", " secret1 "));
    EXPECT_EQ(Entries(f.lbFTPAccounts), QStringList{"alice"});
    EXPECT_EQ(Entries(f.lbSFTPAccounts), QStringList{"alice"});
    EXPECT_TRUE(f.edtFTPUser->text().isEmpty());
    EXPECT_TRUE(f.edtFTPPass->text().isEmpty());
    // The log reports both list counts and the active tab after each refresh.
    EXPECT_EQ(log.back(), "RefreshAll: FTP=1 SFTP=1 active_tab=FTP accounts");
}

// With the copy box ticked, the SFTP account of the same name takes the new password. A second add
// of the same FTP name is refused and changes neither store.
TEST_F(AccountsDialog, CopyBoxDecidesAboutTheSftpAccount) {
    sftp.AddAccount("bob", "oldpass");
    auto& f = Open();
    // Ticked: an existing SFTP account of that name takes the new password.
    Type(f.edtFTPUser, "bob");
    Type(f.edtFTPPass, "newpass");
    Click(f.btnFTPAdd);
    EXPECT_EQ(answers.Last(), "Account created: bob");
    EXPECT_TRUE(sftp.Authenticate("bob", "newpass"));

    // An FTP name that exists already is refused and the SFTP account stays as it is.
    Type(f.edtFTPUser, "bob");
    Type(f.edtFTPPass, "third");
    Click(f.btnFTPAdd);
    EXPECT_EQ(answers.Last(),
              "Account already exists: bob (to change its password, select it and click Change password)");
    EXPECT_TRUE(sftp.Authenticate("bob", "newpass"));
    EXPECT_TRUE(ftp.Authenticate("bob", "newpass"));

    // Unticked: the FTP store alone.
    QTest::mouseClick(f.chkFTPCopyBoth, Qt::LeftButton, {}, QPoint(8, f.chkFTPCopyBoth->height() / 2));
    ASSERT_FALSE(f.chkFTPCopyBoth->isChecked());
    Type(f.edtFTPUser, "carol");
    Type(f.edtFTPPass, "pw");
    Click(f.btnFTPAdd);
    EXPECT_TRUE(ftp.AccountExists("carol"));
    EXPECT_FALSE(sftp.AccountExists("carol"));
}

// On the second tab, Add writes only to the SFTP store, and the log names that tab as active.
TEST_F(AccountsDialog, SftpTabActsOnTheSftpStoreOnly) {
    auto& f = Open();
    f.TabControl1->setCurrentIndex(1);
    Type(f.edtSFTPUser, "dave");
    Type(f.edtSFTPPass, "pw1");
    Click(f.btnSFTPAdd);
    EXPECT_EQ(answers.Last(), "Account created: dave");
    EXPECT_TRUE(sftp.AccountExists("dave"));
    EXPECT_FALSE(ftp.AccountExists("dave"));
    EXPECT_EQ(log.back(), "RefreshAll: FTP=0 SFTP=1 active_tab=SFTP accounts");
}

TEST_F(AccountsDialog, SelectChangePasswordAndDelete) {
    ftp.AddAccount("erin", "before");
    sftp.AddAccount("erin", "sftp-pw");
    auto& f = Open();
    Type(f.edtFTPPass, "typed");
    // Selecting an entry copies its name, clears the password already typed and shows a hint. Add
    // and Change password stay disabled until a new password is typed.
    ClickEntry(f.lbFTPAccounts, "erin");
    EXPECT_EQ(f.edtFTPUser->text(), "erin");
    EXPECT_TRUE(f.edtFTPPass->text().isEmpty());
    EXPECT_EQ(f.edtFTPPass->placeholderText(), "Enter a new password, then click Change password");
    EXPECT_FALSE(f.btnFTPAdd->isEnabled());
    EXPECT_FALSE(f.btnFTPChangePass->isEnabled());
    EXPECT_TRUE(f.btnFTPDelete->isEnabled());

    Type(f.edtFTPPass, " after ");
    EXPECT_TRUE(f.btnFTPChangePass->isEnabled());
    Click(f.btnFTPChangePass);
    EXPECT_EQ(answers.Last(), "Password changed: erin");
    EXPECT_TRUE(ftp.Authenticate("erin", "after"));
    // Changing the FTP password leaves the SFTP account of the same name untouched.
    EXPECT_TRUE(sftp.Authenticate("erin", "sftp-pw"));
    EXPECT_TRUE(f.edtFTPPass->text().isEmpty());
    EXPECT_TRUE(f.edtFTPPass->placeholderText().isEmpty());

    ClickEntry(f.lbFTPAccounts, "erin");
    Click(f.btnFTPDelete);
    EXPECT_EQ(answers.Last(), "Account deleted: erin");
    EXPECT_FALSE(ftp.AccountExists("erin"));
    EXPECT_TRUE(sftp.AccountExists("erin"));  // the other store keeps its account
    EXPECT_TRUE(Entries(f.lbFTPAccounts).isEmpty());
}

// Each case sets the widgets directly and calls the handler through Run. The refusal is therefore
// checked even where the button would be disabled. The cases run in order on one form, so each
// starts from the state the last one left.
TEST_F(AccountsDialog, EveryRefusalHasItsMessage) {
    ftp.AddAccount("frank", "pw");
    auto& f = Open();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        void (TManageAccountsForm::*command)();
        const char* message;
    } cases[] = {
        {"add without name",
         [&] {
             f.edtFTPUser->setText("   ");
             f.edtFTPPass->setText("pw");
         },
         &TManageAccountsForm::btnAddClick, "Please enter the account name"},
        {"add without password",
         [&] {
             f.edtFTPUser->setText("x");
             f.edtFTPPass->setText("  ");
         },
         &TManageAccountsForm::btnAddClick, "Please enter the password"},
        {"change without selection",
         [&] {
             f.lbFTPAccounts->clearSelection();
             f.lbFTPAccounts->setCurrentItem(nullptr);
         },
         &TManageAccountsForm::btnChangePassClick, "Please select the account whose password you want to change"},
        {"change without password",
         [&] {
             f.lbFTPAccounts->setCurrentRow(0);
             f.edtFTPPass->clear();
         },
         &TManageAccountsForm::btnChangePassClick, "Please enter the new password"},
        {"delete without selection", [&] { f.lbFTPAccounts->setCurrentItem(nullptr); },
         &TManageAccountsForm::btnDeleteClick, "Please select the account you want to delete"},
        {"vanished account",
         [&] {
             // The account is deleted after it was selected, so the handler finds the name in the
             // list but not in the store.
             f.lbFTPAccounts->setCurrentRow(0);
             f.edtFTPPass->setText("x");
             ftp.DeleteAccount("frank");
         },
         &TManageAccountsForm::btnChangePassClick,
         "Account no longer exists (it may have been deleted elsewhere): frank"},
        {"name the store refuses",
         [&] {
             // A slash is refused as part of a file name, and the store's own error text follows
             // the prefix.
             f.edtFTPUser->setText("a/b");
             f.edtFTPPass->setText("pw");
         },
         &TManageAccountsForm::btnAddClick, "Create failed: Object name is not a valid file name"},
    };
    for (const Case& c : cases) {
        c.prepare();
        EXPECT_EQ(Run([&f, &c] { (f.*c.command)(); }), c.message) << c.what;
    }
    // No case may leave an account behind; the only FTP account was deleted in the
    // vanished-account case.
    EXPECT_TRUE(ftp.ListAccounts().empty());
    EXPECT_TRUE(sftp.ListAccounts().empty());
}

// The FTP store has no storage bound, so the add fails with the store's message and no SFTP copy
// is made.
TEST_F(AccountsDialog, StoreWithoutStorageReportsItsOwnMessage) {
    TAccounts bare;
    form = std::make_unique<TManageAccountsForm>(nullptr, bare, sftp);
    form->show();
    form->edtFTPUser->setText("gina");
    form->edtFTPPass->setText("pw");
    EXPECT_EQ(Run([this] { form->btnAddClick(); }), "Create failed: 账号存储未初始化");
    EXPECT_FALSE(sftp.AccountExists("gina"));
}

// A store locked for want of its master password refuses each change with a message that
// says how to unlock it, and nothing reaches the folder.
TEST_F(AccountsDialog, ALockedStoreSaysHowToUnlock) {
    // The account is added before the storages are locked, so its file already exists. Afterwards
    // the folder must hold that file and nothing else.
    ftp.AddAccount("ivy", "ivy-pw");
    ftpStorage.SetLocked(true);
    sftpStorage.SetLocked(true);
    auto& f = Open();
    const QString how = QStringLiteral(
        "The account store is locked: a master password protects it and it was not entered in this session. Use "
        "\"Unlock / Set master password\" on the Settings tab, then try again.");
    f.edtFTPUser->setText("jack");
    f.edtFTPPass->setText("pw");
    EXPECT_EQ(Run([&f] { f.btnAddClick(); }), "Create failed: " + how);
    ClickEntry(f.lbFTPAccounts, "ivy");
    EXPECT_EQ(Run([&f] { f.btnDeleteClick(); }), "Delete failed: " + how);
    EXPECT_EQ(quay::store::testing::FolderFiles(data.Path("etc/ftp")), std::vector<std::string>{"ivy.usr"});
    EXPECT_FALSE(sftp.AccountExists("jack"));
}

// The SFTP store has no storage, so the copy fails. The FTP account must not remain either, and
// the typed texts stay.
TEST_F(AccountsDialog, FailedCopyLeavesNoHalfAdd) {
    TSftpAccounts bare;  // the SFTP store cannot take the copy
    form = std::make_unique<TManageAccountsForm>(nullptr, ftp, bare);
    form->show();
    Type(form->edtFTPUser, "hank");
    Type(form->edtFTPPass, "pw");
    Click(form->btnFTPAdd);
    EXPECT_EQ(answers.Last(), "Create failed: SFTP 存储未初始化");
    EXPECT_FALSE(ftp.AccountExists("hank"));
    EXPECT_TRUE(Entries(form->lbFTPAccounts).isEmpty());
    EXPECT_EQ(form->edtFTPUser->text(), "hank");  // the typed texts stay for another try
}

TEST_F(AccountsDialog, ShowForOpensTheAskedTabAndFreesTheDialog) {
    sftp.AddAccount("ivy", "pw");
    for (int kind : {0, 1}) {
        int tab = -1;
        QStringList sftpEntries;
        QPointer<TManageAccountsForm> seen;
        // ShowFor runs the dialog modally, so the check is queued on a 50 ms timer that inspects
        // the dialog and closes it. Kind 0 must open the first tab and kind 1 the second. The
        // QPointer turns null once the dialog is deleted.
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<TManageAccountsForm*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = dialog;
            tab = dialog->TabControl1->currentIndex();
            sftpEntries = Entries(dialog->lbSFTPAccounts);
            QTest::mouseClick(dialog->btnClose, Qt::LeftButton);
        });
        TManageAccountsForm::ShowFor(kind);
        EXPECT_EQ(tab, kind);
        EXPECT_TRUE(seen.isNull()) << "the dialog is freed when it closes";
    }
}

// Screenshots of both tabs in four scripts go to $QUAY_SCREENSHOT_DIR when it is set.
TEST_F(AccountsDialog, EveryLanguageKeepsOneFontSizePerRow) {
    ftp.AddAccount("alice", "pw");
    sftp.AddAccount("bob", "pw");
    const QString dir = qEnvironmentVariable("QUAY_SCREENSHOT_DIR");
    // For every language, the title must come from the language table. Each listed control must
    // use the theme font size and lie between x 12 and x 748.
    for (int lang = 0; lang < quay::ui::kLanguageCount; ++lang) {
        quay::ui::SetCurrentLanguage(lang);
        auto& f = Open();
        const std::string code(quay::ui::LanguageCode(lang));
        if (!dir.isEmpty() && (code == "en" || code == "zh" || code == "ar" || code == "ru")) {
            QDir().mkpath(dir);
            for (int t = 0; t < 2; ++t) {
                f.TabControl1->setCurrentIndex(t);
                f.grab().save(QStringLiteral("%1/dialog-%2-%3.png").arg(dir, QString::fromStdString(code)).arg(t));
            }
            f.TabControl1->setCurrentIndex(0);
        }
        EXPECT_EQ(f.windowTitle().toStdString(), std::string(quay::ui::LangText(90)));
        for (QWidget* w :
             std::initializer_list<QWidget*>{f.lblFTPUser, f.lblFTPPass, f.chkFTPCopyBoth, f.btnFTPAdd,
                                             f.btnFTPChangePass, f.btnFTPDelete, f.btnSFTPChangePass, f.btnClose}) {
            EXPECT_EQ(w->font().pixelSize(), quay::ui::theme::kFontSize)
                << "language " << lang << " " << w->objectName().toStdString();
            EXPECT_GE(w->geometry().left(), 12) << "language " << lang << " " << w->objectName().toStdString();
            EXPECT_LE(w->geometry().right(), 748) << "language " << lang << " " << w->objectName().toStdString();
        }
        // In reading order: no control overlaps the next one of its row.
        const bool rtl = lang == quay::ui::lgArabic;
        // Right to left, the next control lies further left, so the left edge of a must be past
        // the right edge of b.
        auto before = [rtl](QWidget* a, QWidget* b) {
            return rtl ? a->geometry().left() > b->geometry().right() : a->geometry().right() < b->geometry().left();
        };
        EXPECT_TRUE(before(f.lblFTPUser, f.edtFTPUser)) << lang;
        EXPECT_TRUE(before(f.edtFTPUser, f.lblFTPPass)) << lang;
        EXPECT_TRUE(before(f.lblFTPPass, f.edtFTPPass)) << lang;
        EXPECT_TRUE(before(f.btnFTPAdd, f.btnFTPChangePass)) << lang;
        EXPECT_TRUE(before(f.btnFTPChangePass, f.btnFTPDelete)) << lang;
    }
}

TEST_F(AccountsDialog, ArabicMirrorsTheDialogAndIsolatesInsertedNames) {
    // Under Arabic the application direction flips. Labels move to the right of their edits, the
    // close button moves left, and the themed plate behind Add keeps the button's geometry.
    quay::ui::SetCurrentLanguage(quay::ui::lgArabic);
    auto& f = Open();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(f.lbFTPAccounts->geometry(), QRect(12, 12, 736, 240));  // full width: its own mirror
    EXPECT_GT(f.lblFTPUser->geometry().left(), 600);
    EXPECT_GT(f.lblFTPUser->geometry().left(), f.edtFTPUser->geometry().right());
    EXPECT_LT(f.btnClose->geometry().left(), 100);
    auto* plate = f.TabFTP->findChild<QWidget*>("ThemeBtnPlatebtnFTPAdd", Qt::FindDirectChildrenOnly);
    ASSERT_NE(plate, nullptr);
    EXPECT_EQ(plate->geometry(), f.btnFTPAdd->geometry());

    Type(f.edtFTPUser, "ali");
    Type(f.edtFTPPass, "pw");
    Click(f.btnFTPAdd);
    // The inserted name is wrapped in the Unicode FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE
    // marks, so a left-to-right name does not reorder the surrounding right-to-left text.
    EXPECT_EQ(answers.Last(),
              QString::fromUtf8(quay::ui::LangText(105).data()) + QChar(0x2068) + "ali" + QChar(0x2069));
    EXPECT_EQ(answers.buttons.back(), QString::fromUtf8(quay::ui::LangText(115).data()));

    // Back to a left-to-right language, the designed places return.
    quay::ui::SetCurrentLanguage(quay::ui::lgEnglish);
    // Open dialogs are told of the change, after which the English geometry, title and button
    // texts must return exactly.
    quay::ui::ApplyLanguageToOpenDialogs();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(f.lblFTPUser->geometry().left(), 12);
    EXPECT_EQ(f.btnClose->geometry(), QRect(636, 518, 108, 32));
    EXPECT_EQ(f.windowTitle(), "Account manager");
    EXPECT_EQ(f.btnFTPAdd->text(), "Add");
}

}  // namespace
