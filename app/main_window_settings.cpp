// TForm2's Settings tab: the settings fields filled from settings.ini, their validation
// and saving, the automatic start of both services; the Accounts buttons of both
// service tabs.
#include "app/accounts_dialog/manage_accounts_form.h"
#include "app/main_window.h"
#include "store/app_settings.h"

namespace quay::app {

namespace {

enum : int { kInvalidFTPPort = 28, kInvalidSFTPPort = 29, kSettingsSaved = 30 };

// The trimmed text as a whole decimal number, or `fallback` when it is not one.
int NumberOr(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

bool IsPort(int value) { return value >= 1 && value <= 65535; }

}  // namespace

void TForm2::ConnectSettingsControls() {
    connect(btnSaveSettings, &QPushButton::clicked, this,
            [this] { Guarded(QStringLiteral("settings"), [this] { btnSaveSettingsClick(); }); });
    ConnectFeedbackControls();
}

void TForm2::LoadSettingsFields() {
    const store::TAppSettings& settings = store::AppSettings();
    edtSetFTPPort->setText(QString::number(settings.GetFTPPort()));
    edtSetSFTPPort->setText(QString::number(settings.GetSFTPPort()));
    chkAutoStartBoot->setChecked(settings.GetAutoStartOnBoot());
    chkAutoStartServices->setChecked(settings.GetAutoStartServices());
}

void TForm2::btnSaveSettingsClick() {
    const int ftp = NumberOr(edtSetFTPPort->text(), 21);
    const int sftp = NumberOr(edtSetSFTPPort->text(), 22);
    if (!IsPort(ftp)) return NotifyUser(LocalisedText(kInvalidFTPPort));
    if (!IsPort(sftp)) return NotifyUser(LocalisedText(kInvalidSFTPPort));

    store::TAppSettings& settings = store::AppSettings();
    settings.SetFTPPort(ftp);
    settings.SetSFTPPort(sftp);
    settings.SetAutoStartOnBoot(chkAutoStartBoot->isChecked());  // also the log-on entry
    settings.SetAutoStartServices(chkAutoStartServices->isChecked());

    // The next Start uses them; a running service keeps its port until restarted.
    edtFTPPort->setText(QString::number(ftp));
    edtSFTPPort->setText(QString::number(sftp));
    NotifyUser(LocalisedText(kSettingsSaved));
}

void TForm2::AutoStartServices() {
    if (IsCommandLineMode() || !store::AppSettings().GetAutoStartServices()) return;
    StartServices();  // as the Start buttons do, FTP first
}

// The account manager opens on the tab of the button's service.
void TForm2::btnFTPAccountsClick() {
    Guarded(QStringLiteral("accounts"), [this] { TManageAccountsForm::ShowFor(TManageAccountsForm::kindFTP, this); });
}

void TForm2::btnSFTPAccountsClick() {
    Guarded(QStringLiteral("accounts"), [this] { TManageAccountsForm::ShowFor(TManageAccountsForm::kindSFTP, this); });
}

}  // namespace quay::app
