// Texts on the stand-in windows and the language switch: guard, persistence, status
// labels of running services, the tab strip's captions and open account dialogs.
#include "ui/theme/language_apply.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QTabBar>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/ui/qt_app.h"
#include "tests/ui/test_windows.h"
#include "ui/theme/theme.h"

// The dialog class is looked up by name among the open windows.
class TManageAccountsForm : public QDialog {
    Q_OBJECT
public:
    // Builds a 760 x 560 dialog with a tab control holding the FTP and SFTP pages. It puts an add
    // button and a copy-both check box on the first page and a close button on the dialog itself;
    // the account-dialog test reads these controls back.
    explicit TManageAccountsForm(QWidget* parent = nullptr) : QDialog(parent) {
        resize(760, 560);
        auto* tabs = new QTabWidget(this);
        tabs->setObjectName("TabControl1");
        tabs->setGeometry(0, 0, 760, 560);
        for (const char* name : {"TabFTP", "TabSFTP"}) {
            auto* page = new QWidget;
            page->setObjectName(name);
            // Every page starts with the caption "?", so a real caption seen after
            // ApplyDialogLanguage can only have come from the language tables.
            tabs->addTab(page, "?");
        }
        quay::ui::testing::Put<QPushButton>(tabs->widget(0), "btnFTPAdd", 12, 334, 100, 32);
        quay::ui::testing::Put<QCheckBox>(tabs->widget(0), "chkFTPCopyBoth", 12, 302, 400, 20);
        quay::ui::testing::Put<QPushButton>(this, "btnClose", 636, 518, 108, 32);
    }
};

namespace quay::ui {
namespace {

// Keeps the code in memory. stored stays empty until a write succeeds, writes counts successful
// writes only, and fail makes every write throw.
class MemoryStore : public ILanguageStore {
public:
    std::optional<std::string> stored;
    int writes = 0;
    bool fail = false;
    std::optional<std::string> ReadCode() override { return stored; }
    void WriteCode(std::string_view code) override {
        // Throwing before the assignment leaves stored and writes exactly as they were, which the
        // failed-write test relies on.
        if (fail) throw std::runtime_error("read-only data folder");
        stored = std::string(code);
        ++writes;
    }
};

// Passes the length explicitly, so a string_view that is not null-terminated converts whole; used
// to compare widget texts with table texts.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

class LanguageSwitchTest : public ::testing::Test {
protected:
    // The window is built and skinned in English and labelled once by Apply, and only then is the
    // list connected. Filling the list and the first labelling therefore never go through Switch,
    // and store.writes starts at 0.
    void SetUp() override {
        testing::App();
        SetCurrentLanguage(lgEnglish);
        window.reset(testing::MakeMainWindow());
        list = window->findChild<QComboBox*>("cboLanguage");
        TTheme::BuildTabStrip(window->findChild<QTabWidget*>("TabControl1"));
        TTheme::SkinButtons(window.get());
        TTheme::SkinAll(window.get());
        FillLanguageList(list);
        TTheme::SkinAll(window.get());
        Apply();
        // What the window's cboLanguageChange does.
        QObject::connect(list, &QComboBox::currentIndexChanged, [this](int i) { Switch(i); });
    }
    // The current language is process-wide, so it is put back to English for the next test.
    void TearDown() override { SetCurrentLanguage(lgEnglish); }

    void Apply() { ApplyMainWindowLanguage(window.get(), state); }
    // Forwards the list index to SwitchLanguage with the shared applying flag, the store, a
    // relabelling callback and the list. The tests below show it does nothing for the language in
    // force, for an index outside 0..kLanguageCount-1, or while applying is true.
    void Switch(int i) {
        SwitchLanguage(
            i, applying, store, [this] { Apply(); }, list);
    }

    // Returns the text of a label or any button found by object name. A missing name, or one
    // naming another kind of widget, gives an empty string, so a misnamed control fails the
    // comparison instead of crashing.
    QString TextOf(const char* name) {
        QWidget* w = window->findChild<QWidget*>(name);
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        return {};
    }

    std::unique_ptr<QWidget> window;
    QComboBox* list = nullptr;
    MemoryStore store;
    bool applying = false;
    MainWindowLanguageState state{false, false, {}, "1.0.0.1"};
};

// Goes through the list's signal, as the operator would. Index 8 of the list is the Korean entry,
// and the window starts with English texts and the version in its title.
TEST_F(LanguageSwitchTest, PickingALanguageRelabelsTheWindowAndStoresIt) {
    ASSERT_EQ(list->count(), kLanguageCount);
    EXPECT_EQ(list->itemText(8), "한국어");
    EXPECT_EQ(list->currentIndex(), lgEnglish);
    EXPECT_EQ(TextOf("btnFTPStart"), "Start");
    EXPECT_EQ(window->windowTitle(), "Quay SFTP server 1.0.0.1");

    auto* ftpStatus = window->findChild<QLabel*>("lblFTPStatus");
    // With ftpActive set, the switch must leave this running text untouched, while the stopped
    // SFTP label gets the Russian not-running text.
    ftpStatus->setText("Running (port 2121)");
    state.ftpActive = true;

    // Switch writes "ru" once, relabels the window and clears applying again.
    list->setCurrentIndex(lgRussian);
    EXPECT_EQ(CurrentLanguage(), lgRussian);
    EXPECT_EQ(store.stored, "ru");
    EXPECT_EQ(store.writes, 1);
    EXPECT_FALSE(applying);
    EXPECT_EQ(TextOf("btnFTPStart"), "Запустить");
    EXPECT_EQ(TextOf("chkAutoStartServices"), Q(LangText(16, lgRussian)));
    EXPECT_EQ(TextOf("lblCopyright"), Q(LangText(27, lgEnglish)));
    EXPECT_EQ(ftpStatus->text(), "Running (port 2121)");  // running: keeps its text
    EXPECT_EQ(TextOf("lblSFTPStatus"), "Не запущен");
    EXPECT_EQ(TextOf("lblUpdateInfo"), "Текущая версия: 1.0.0.1");
    EXPECT_EQ(TextOf("lblEmailHint"), Q(LangText(24, lgRussian)));
    EXPECT_EQ(window->windowTitle(), "SFTP-сервер Quay 1.0.0.1");

    auto* tabs = window->findChild<QTabWidget*>("TabControl1");
    EXPECT_EQ(tabs->tabText(2), "Настройки");
    // The FTP tab caption carries the port and is the same in every language.
    EXPECT_EQ(tabs->tabText(0), "FTP (21)");
    TTabStrip* strip = TTheme::FindTabStrip(window.get());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->Captions[2]->text(), "Настройки");

    auto* vault = window->findChild<QLineEdit*>("edtSetVault");
    vault->setText("secret1");
    // The update version is set before the switch, so lblUpdateInfo is rebuilt from key 124 with
    // 2.0.0.0. That happens in Chinese, the current language when LangFormat runs.
    state.updateVersion = "2.0.0.0";
    list->setCurrentIndex(lgChinese);
    EXPECT_EQ(vault->placeholderText(), "输入新的主密码");
    EXPECT_EQ(vault->text(), "secret1");  // the content is left alone
    EXPECT_EQ(strip->Captions[2]->text(), "设置");
    EXPECT_EQ(TextOf("lblUpdateInfo"), Q(LangFormat(124, {"2.0.0.0"})));
    EXPECT_EQ(store.stored, "zh");
    EXPECT_EQ(store.writes, 2);
}

TEST_F(LanguageSwitchTest, GuardSameLanguageAndRangeWriteNothing) {
    // All four calls are refused. English is already current, -1 and kLanguageCount lie outside
    // the list, and the last finds applying already true, which it leaves set.
    Switch(lgEnglish);  // already current
    Switch(-1);
    Switch(kLanguageCount);
    applying = true;
    Switch(lgFrench);  // a switch is running
    EXPECT_TRUE(applying);
    applying = false;
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(CurrentLanguage(), lgEnglish);

    // Re-selecting in the list while a switch applies starts no second switch.
    int applied = 0;
    // The callback moves the list to Dutch while German is being applied. The connected Switch
    // sees applying true and ignores it, and the list ends back on German, so applied and writes
    // both stay at 1.
    SwitchLanguage(
        lgGerman, applying, store,
        [&] {
            ++applied;
            list->setCurrentIndex(lgDutch);
        },
        list);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(CurrentLanguage(), lgGerman);
    EXPECT_EQ(list->currentIndex(), lgGerman);
    EXPECT_FALSE(applying);
}

TEST_F(LanguageSwitchTest, FailedWriteKeepsThePreviousLanguage) {
    store.fail = true;
    // The throw leaves SwitchLanguage with applying cleared, English still in force and the window
    // not relabelled.
    EXPECT_THROW(SwitchLanguage(
                     lgPolish, applying, store, [this] { Apply(); }, list),
                 std::runtime_error);
    EXPECT_FALSE(applying);
    EXPECT_EQ(CurrentLanguage(), lgEnglish);
    EXPECT_EQ(TextOf("btnFTPStart"), "Start");

    // Picked in the list: the list goes back to the language in force.
    QObject::disconnect(list, nullptr, nullptr, nullptr);
    // Replaces SetUp's connection with one that catches the error, so the exception does not leave
    // the signal handler.
    QObject::connect(list, &QComboBox::currentIndexChanged, [this](int i) {
        try {
            Switch(i);
        } catch (const std::runtime_error&) {
        }
    });
    // Picking Polish throws inside the handler, and the list is moved back to English. That second
    // index change reaches Switch with the language already in force, so it is ignored.
    list->setCurrentIndex(lgPolish);
    EXPECT_EQ(list->currentIndex(), lgEnglish);
    EXPECT_FALSE(applying);
}

TEST_F(LanguageSwitchTest, OpenAccountDialogsFollowTheSwitch) {
    // Owned by the main window, as a modal dialog is: still a window of its own.
    auto* dialog = new TManageAccountsForm(window.get());
    // The strip is built before ApplyDialogLanguage so its caption labels exist to receive the
    // texts. The dialog is parented to the window and is deleted with it.
    TTheme::BuildTabStrip(dialog->findChild<QTabWidget*>("TabControl1"));
    ApplyDialogLanguage(dialog);
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "Account manager");
    EXPECT_EQ(TTheme::FindTabStrip(dialog)->Captions[1]->text(), "SFTP accounts");

    // Switching from the main window's list also relabels the open dialog, including its strip
    // captions and the check box's key 95.
    list->setCurrentIndex(lgWelsh);
    EXPECT_EQ(dialog->windowTitle(), "Rheolwr cyfrifon");
    EXPECT_EQ(dialog->findChild<QPushButton*>("btnClose")->text(), "Cau");
    EXPECT_EQ(dialog->findChild<QCheckBox*>("chkFTPCopyBoth")->text(), Q(LangText(95, lgWelsh)));
    EXPECT_EQ(TTheme::FindTabStrip(dialog)->Captions[0]->text(), "Cyfrifon FTP");
    // Each window keeps its own table and strip.
    EXPECT_EQ(window->findChild<QTabWidget*>("TabControl1")->tabText(0), "FTP (21)");
    EXPECT_EQ(TTheme::FindTabStrip(window.get())->Captions[0]->text(), "FTP (21)");
    EXPECT_EQ(TTheme::FindTabStrip(window.get())->Captions[2]->text(), "Gosodiadau");
}

// Every caption fits its control in every language, at the skin's font sizes.
TEST_F(LanguageSwitchTest, TextsFitTheirControlsInEveryLanguage) {
    // Screenshots are taken only when QUAY_SCREENSHOT_DIR is set, and the folder is created first.
    const QString dir = qEnvironmentVariable("QUAY_SCREENSHOT_DIR");
    if (!dir.isEmpty()) QDir().mkpath(dir);
    window->show();
    auto* tabs = window->findChild<QTabWidget*>("TabControl1");
    for (int l = 0; l < kLanguageCount; ++l) {
        // Each language goes through the list and therefore through Switch.
        list->setCurrentIndex(l);
        ASSERT_EQ(CurrentLanguage(), l);
        for (QWidget* w : window->findChildren<QWidget*>()) {
            QString text;
            // The room is the widget's width less its chrome: a 184 px push button leaves 172 px
            // and a 293 px check box 267 px for the text.
            int room = w->width();
            if (auto* lbl = qobject_cast<QLabel*>(w)) {
                text = lbl->text();
            } else if (auto* b = qobject_cast<QPushButton*>(w)) {
                text = b->text();
                room -= 12;  // the button's padding
            } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
                text = c->text();
                room -= 26;  // the box and its gap
            }
            // Widgets without text, such as edits and lists, and unnamed widgets are skipped.
            if (text.isEmpty() || w->objectName().isEmpty()) continue;
            EXPECT_GE(w->font().pixelSize(), theme::kMinFitFontSize) << w->objectName().toStdString();
            EXPECT_LE(w->fontMetrics().horizontalAdvance(text), room)
                << LanguageCode(l) << " " << w->objectName().toStdString() << ": " << text.toStdString();
        }
        const std::string code(LanguageCode(l));
        // Only English, Chinese, Arabic and Russian are captured, one file per tab, named like
        // main-ru-TabSetting.png.
        if (!dir.isEmpty() && (code == "en" || code == "zh" || code == "ar" || code == "ru")) {
            for (int t = 0; t < tabs->count(); ++t) {
                tabs->setCurrentIndex(t);
                window->grab().save(QStringLiteral("%1/main-%2-%3.png")
                                        .arg(dir, QString::fromStdString(code), tabs->widget(t)->objectName()));
            }
            // Back to the first tab, so each language starts from the same page.
            tabs->setCurrentIndex(0);
        }
    }
}

}  // namespace
}  // namespace quay::ui

#include "language_gui_test.moc"
