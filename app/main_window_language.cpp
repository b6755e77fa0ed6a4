// TForm2's interface language and skin: the language read at start, the theme applied
// when the window is created, the language list and the switch it drives.
#include <QComboBox>

#include "app/core/app_info.h"
#include "app/main_window.h"
#include "app/window_texts.h"
#include "platform/data_folder.h"
#include "ui/settings_language_store.h"
#include "ui/theme/language_apply.h"
#include "ui/theme/theme.h"

namespace quay::app {

// The store is created only on the first call, and the current language comes from it. Clearing
// FApplyingLanguage lets cboLanguageChange act again.
void TForm2::ReadLanguage() {
    if (!FLanguageStore) FLanguageStore = std::make_unique<ui::SettingsLanguageStore>(platform::DataFolder());
    ui::InitLanguageTable();
    ui::SetCurrentLanguage(ui::ReadLanguage(*FLanguageStore));
    FApplyingLanguage = false;
}

// SkinAll runs again after FillLanguageList so the new list items are skinned too.
// UniqueConnection keeps a repeated call from connecting the handler twice.
void TForm2::ApplyThemeAndLanguage() {
    ui::TTheme::ApplyTitleBar(this);
    ui::TTheme::BuildTabStrip(TabControl1);
    ui::TTheme::SkinButtons(this);
    ui::TTheme::SkinAll(this);

    ui::FillLanguageList(cboLanguage);
    ui::TTheme::SkinAll(this);
    connect(cboLanguage, &QComboBox::currentIndexChanged, this, &TForm2::cboLanguageChange, Qt::UniqueConnection);

    ApplyLanguage();
    lblUpdateInfo->setText(QString::fromStdString(ui::LangFormat(123, {GetAppVersion()})));
}

// While a switch is being applied, the list's own index changes return here without starting a
// second switch.
void TForm2::cboLanguageChange(int index) {
    if (FApplyingLanguage) return;
    Guarded(QStringLiteral("language"), [&] { SetLanguage(index); });
}

void TForm2::SetLanguage(int index) {
    ui::SwitchLanguage(
        index, FApplyingLanguage, *FLanguageStore, [this] { ApplyLanguage(); }, cboLanguage);
}

void TForm2::ApplyLanguage() {
    ui::MainWindowLanguageState state;
    // The service functions are tested before they are called, because either may still be unset.
    state.ftpActive = FFTPService.IsActive && FFTPService.IsActive();
    state.sftpActive = FSSHService.IsActive && FSSHService.IsActive();
    state.updateVersion = AnnouncedUpdateVersion();
    state.appVersion = QString::fromStdString(GetAppVersion());
    ui::ApplyMainWindowLanguage(this, state);
    RefreshTabCaptions();  // the table's captions name fixed ports
    chkVaultKeyring->setText(Text(WindowText::RememberInKeyring));
    // The fitting comes after all captions are set, because it measures the text of the new
    // language.
    FitLayoutToTexts();
    ui::TTheme::MirrorLayout(this);
    ui::TTheme::FitTexts(this);
}

QString TForm2::LocalisedText(int key) const { return ui::LangQText(key); }

}  // namespace quay::app
