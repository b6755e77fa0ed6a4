// TForm2's Settings tab: the settings fields filled from settings.ini, their validation
// and saving, the automatic start of both services; the Accounts buttons of both
// service tabs.
#include "app/accounts_dialog/manage_accounts_form.h"
#include "app/main_window.h"
#include "store/app_settings.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace quay::app {

namespace {

enum : int { kInvalidFTPPort = 28, kInvalidSFTPPort = 29, kSettingsSaved = 30 };

}  // namespace

void TForm2::ConnectSettingsControls() {
    // A port field takes digits only; what is pasted or set otherwise is refused on use.
    for (QLineEdit* port : {edtFTPPort, edtSFTPPort, edtSetFTPPort, edtSetSFTPPort}) {
        port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port));
        port->setMaxLength(5);
    }
    for (QLineEdit* port : {edtFTPPort, edtSFTPPort})
        connect(port, &QLineEdit::textChanged, this, [this] { RefreshTabCaptions(); });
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
    // Only digits naming 1 to 65535 are a port; nothing is saved otherwise.
    const auto parsed_ftp = ParsePort(edtSetFTPPort->text().toStdString());
    if (!parsed_ftp) return NotifyUser(LocalisedText(kInvalidFTPPort));
    const auto parsed_sftp = ParsePort(edtSetSFTPPort->text().toStdString());
    if (!parsed_sftp) return NotifyUser(LocalisedText(kInvalidSFTPPort));
    const int ftp = *parsed_ftp, sftp = *parsed_sftp;

    store::TAppSettings& settings = store::AppSettings();
    settings.SetFTPPort(ftp);
    settings.SetSFTPPort(sftp);
    settings.SetAutoStartOnBoot(chkAutoStartBoot->isChecked());  // also the log-on entry
    settings.SetAutoStartServices(chkAutoStartServices->isChecked());

    // The next Start uses them; a running service keeps its port until restarted.
    edtFTPPort->setText(QString::number(ftp));
    edtSFTPPort->setText(QString::number(sftp));
    RefreshTabCaptions();
    NotifyUser(LocalisedText(kSettingsSaved));
}

void TForm2::AutoStartServices() {
    // The log-on start runs its own choice once the stores are open.
    if (IsCommandLineMode() || IsLoginStart() || !store::AppSettings().GetAutoStartServices()) return;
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
