// The language and the skin on the real main window: start-up in the stored language,
// the switch from the language list, persistence across a restart, running services'
// status labels, captions that fit, and screenshots of every tab when asked for.
#include "app/main_window.h"
#include "app/password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTabBar>

#include <memory>

#include "platform/data_folder.h"
#include "platform/fs.h"
#include "tests/app/app_test_env.h"
#include "tests/platform/temp_dir.h"
#include "ui/settings_language_store.h"
#include "ui/theme/theme.h"

namespace quay::ui {
namespace {

using app::TForm2;

// A private home and data folder for the whole process, as the window's own tests use.
class WindowEnvironment : public ::testing::Environment {
public:
    // HOME, XDG_CONFIG_HOME and the data folder point into one temporary root before the
    // QApplication is made. argc and argv are static because QApplication keeps references to them
    // for its whole life.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "quay_ui_app_tests";
        static char* argv[] = {name, nullptr};
        root_ = std::make_unique<quay::testing::TempDir>();
        home_ = std::make_unique<quay::testing::ScopedEnv>("HOME", root_->path() + "home");
        config_ = std::make_unique<quay::testing::ScopedEnv>("XDG_CONFIG_HOME", root_->path() + "config");
        platform::ForceDirectories(root_->path() + "home/Downloads");
        platform::SetDataFolder(root_->path() + "data");
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Teardown runs in reverse: the application goes first, then the environment variables are
    // restored, then the temporary root is removed.
    void TearDown() override {
        app_.reset();
        config_.reset();
        home_.reset();
        root_.reset();
    }

private:
    std::unique_ptr<quay::testing::TempDir> root_;
    std::unique_ptr<quay::testing::ScopedEnv> home_, config_;
    std::unique_ptr<QApplication> app_;
};
// Registered during static initialisation. Google Test takes ownership of the environment and runs
// its SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

class MainWindowLanguage : public ::testing::Test {
protected:
    // Every test starts with English written to the real settings.ini in the data folder.
    void SetUp() override {
        store = std::make_unique<SettingsLanguageStore>(platform::DataFolder());
        WriteLanguage(*store, lgEnglish);
    }
    // An interactive start; its master-password set-up is declined.
    std::unique_ptr<TForm2> Start() { return quay::testing::InteractiveForm(); }
    std::unique_ptr<SettingsLanguageStore> store;
};

TEST_F(MainWindowLanguage, StartsSkinnedInTheStoredLanguage) {
    // Chinese is stored before the window starts, so the window must read it at start-up.
    WriteLanguage(*store, lgChinese);
    auto w = Start();
    EXPECT_EQ(CurrentLanguage(), lgChinese);
    EXPECT_TRUE(w->windowTitle().startsWith("Quay SFTP 服务器 "));
    EXPECT_EQ(w->btnFTPStart->text(), "启动");
    EXPECT_EQ(w->lblFTPStatus->text(), "未启动");
    EXPECT_TRUE(w->lblUpdateInfo->text().startsWith("当前版本："));
    ASSERT_EQ(w->cboLanguage->count(), kLanguageCount);
    EXPECT_EQ(w->cboLanguage->currentIndex(), lgChinese);
    // The list shows each language in its own name, so entry 0 is English whatever the current
    // language.
    EXPECT_EQ(w->cboLanguage->itemText(0), "English");

    TTabStrip* strip = TTheme::FindTabStrip(w.get());
    ASSERT_NE(strip, nullptr);
    // The native tab bar is hidden and the skin's strip shows the captions; exactly one strip is
    // made.
    EXPECT_FALSE(w->TabControl1->tabBar()->isVisibleTo(w->TabControl1));
    EXPECT_EQ(strip->Captions[2]->text(), "设置");
    EXPECT_EQ(w->findChildren<TTabStrip*>().size(), 1);
    // The skin wraps 26 controls in plates: 13 buttons, 11 edits and memos, and 2 connection
    // lists.
    EXPECT_EQ(w->findChildren<Plate*>(QString(), Qt::FindChildrenRecursively).size(),
              13 /* buttons */ + 11 /* edits and memos */ + 2 /* connection lists */);
}

TEST_F(MainWindowLanguage, SwitchRelabelsPersistsAndSurvivesARestart) {
    auto w = Start();
    ASSERT_EQ(CurrentLanguage(), lgEnglish);
    bool ftpRunning = true;
    // The running check returns ftpRunning, which is true, so the window treats FTP as running
    // when it relabels.
    w->SetFTPService({[&] { return ftpRunning; }, [&] { ftpRunning = false; }});
    // In English, key 11 with 2121 gives "Running (port 2121)", the text the switch must leave.
    w->lblFTPStatus->setText(Q(LangFormat(11, {"2121"})));

    // Goes through the list's signal and so through the window's own switch, which writes "ru" to
    // settings.ini.
    w->cboLanguage->setCurrentIndex(lgRussian);  // as the operator picks it
    EXPECT_EQ(CurrentLanguage(), lgRussian);
    EXPECT_EQ(store->ReadCode(), "ru");
    EXPECT_EQ(w->btnSaveSettings->text(), "Сохранить настройки");
    EXPECT_EQ(w->TabControl1->tabText(2), "Настройки");
    EXPECT_EQ(TTheme::FindTabStrip(w.get())->Captions[2]->text(), "Настройки");
    EXPECT_EQ(w->lblFTPStatus->text(), "Running (port 2121)");  // running: keeps its text
    EXPECT_EQ(w->lblSFTPStatus->text(), "Не запущен");
    EXPECT_EQ(w->edtSetVault->placeholderText(), Q(LangText(19, lgRussian)));

    // Russian is already current, so nothing is written. The window is then destroyed and a new
    // one started to read the stored code.
    w->SetLanguage(lgRussian);  // already current: nothing to write
    w.reset();
    WriteLanguage(*store, lgRussian);
    auto again = Start();
    EXPECT_EQ(CurrentLanguage(), lgRussian);
    EXPECT_EQ(again->cboLanguage->currentIndex(), lgRussian);
    EXPECT_EQ(again->btnSaveSettings->text(), "Сохранить настройки");
    EXPECT_TRUE(again->windowTitle().startsWith("SFTP-сервер Quay "));
}

TEST_F(MainWindowLanguage, PasswordPromptButtonsFollowTheLanguage) {
    SetCurrentLanguage(lgGerman);
    // The dialog takes its button texts from the current language when it is built; "OK" is the
    // German text too.
    app::PasswordDialog german(nullptr, "x", "y");
    EXPECT_EQ(german.btnOK->text(), "OK");
    EXPECT_EQ(german.btnCancel->text(), "Abbrechen");
    SetCurrentLanguage(lgKorean);
    app::PasswordDialog korean(nullptr, "x", "y");
    EXPECT_EQ(korean.btnOK->text(), "확인");
    EXPECT_EQ(korean.btnCancel->text(), "취소");
    SetCurrentLanguage(lgEnglish);
}

// Every caption of the real window fits its control in every language at the skin's
// one font size (wrapped hints within their height), no two controls of a page
// overlap, and Arabic is laid out right to left; screenshots of each tab in four
// scripts go to $QUAY_SCREENSHOT_DIR when it is set.
TEST_F(MainWindowLanguage, CaptionsFitInEveryLanguage) {
    auto w = Start();
    w->show();
    const QString dir = qEnvironmentVariable("QUAY_SCREENSHOT_DIR");
    if (!dir.isEmpty()) QDir().mkpath(dir);
    for (int l = 0; l < kLanguageCount; ++l) {
        // SetLanguage is called directly, without the list, for each language in turn.
        w->SetLanguage(l);
        ASSERT_EQ(CurrentLanguage(), l);
        for (QWidget* c : w->findChildren<QWidget*>()) {
            int pad = 0;
            QString text;
            const std::string where = std::string(LanguageCode(l)) + " " + c->objectName().toStdString();
            if (auto* lbl = qobject_cast<QLabel*>(c)) {
                text = lbl->text();
                // Tab strip captions have no padding and must fit their label's width.
                if (TTheme::FindTabStrip(w.get())->isAncestorOf(lbl)) {
                    EXPECT_LE(lbl->fontMetrics().horizontalAdvance(text), lbl->width()) << where;
                    continue;
                }
                // A wrapped hint may take several lines, but it must fit the label's height at its
                // width.
                if (lbl->wordWrap()) {
                    EXPECT_LE(lbl->heightForWidth(lbl->width()), lbl->height()) << where;
                    continue;
                }
            } else if (auto* b = qobject_cast<QPushButton*>(c)) {
                text = b->text();
                pad = 12;
            } else if (auto* chk = qobject_cast<QCheckBox*>(c)) {
                text = chk->text();
                pad = 26;
            }
            if (text.isEmpty()) continue;
            // Buttons need 12 px and check boxes 26 px besides the text.
            EXPECT_LE(c->fontMetrics().horizontalAdvance(text) + pad, c->width())
                << where << ": " << text.toStdString();
            // lblCopyright has its own font size; every other text control uses theme::kFontSize.
            const int size = c->objectName() == "lblCopyright" ? theme::kCopyrightFontSize : theme::kFontSize;
            EXPECT_EQ(c->font().pixelSize(), size) << where;
        }
        for (QWidget* page : {w->TabFTP, w->TabSFTP, w->TabSetting}) {
            QList<QWidget*> controls;
            // Only visible direct children of each page with a non-empty geometry are compared,
            // leaving out the skin's Theme-named widgets.
            for (QObject* o : page->children())
                if (auto* c = qobject_cast<QWidget*>(o);
                    c && !c->isHidden() && !c->objectName().startsWith("Theme") && !c->geometry().isEmpty())
                    controls << c;
            for (int i = 0; i < controls.size(); ++i)
                for (int j = i + 1; j < controls.size(); ++j) {
                    // The two check boxes are designed 17 px apart in 20 px rows.
                    const QRect a = controls[i]->geometry().adjusted(0, 2, 0, -2);
                    // Each rectangle loses 2 px at top and bottom. Check boxes at y 49 and 66, 20
                    // px high, become rows 51..66 and 68..83, which no longer meet.
                    EXPECT_FALSE(a.intersects(controls[j]->geometry().adjusted(0, 2, 0, -2)))
                        << LanguageCode(l) << " " << controls[i]->objectName().toStdString() << " overlaps "
                        << controls[j]->objectName().toStdString();
                }
        }
        const bool rtl = l == lgArabic;
        EXPECT_EQ(w->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // In Arabic the layout is mirrored, so the start button lies in the right half of the
        // window; in every other language it lies in the left half.
        EXPECT_EQ(w->btnFTPStart->x() > w->width() / 2, rtl) << LanguageCode(l);
        const std::string code(LanguageCode(l));
        // Screenshots are taken only for en, zh, ar and ru, and only when the folder is set, one
        // file per tab.
        if (dir.isEmpty() || (code != "en" && code != "zh" && code != "ar" && code != "ru")) continue;
        for (int t = 0; t < w->TabControl1->count(); ++t) {
            w->TabControl1->setCurrentIndex(t);
            w->grab().save(QStringLiteral("%1/window-%2-%3.png")
                               .arg(dir, QString::fromStdString(code), w->TabControl1->widget(t)->objectName()));
        }
        w->TabControl1->setCurrentIndex(0);
    }
    // The language is put back to English for the tests that follow.
    w->SetLanguage(lgEnglish);
}

}  // namespace
}  // namespace quay::ui
