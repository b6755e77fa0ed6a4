// TForm2's start-up sequence and the command line it interprets ("--autostart [port]",
// "--createaccount name password").
#include "app/main_window.h"

#include "app/accounts_dialog/manage_accounts_form.h"
#include "app/core/app_info.h"
#include "ftp/server.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "platform/limits.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/file_storage.h"
#include "ui/theme/message_box.h"

namespace quay::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool IsSwitch(const QStringList& args, const char* name) {
    return !args.isEmpty() && args.first().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

void TForm2::FormCreate() {
    ReadLanguage();
    const QString version = Q(GetAppVersion());
    setWindowTitle(LocalisedText(0) + QLatin1Char(' ') + version);
    lblCopyright->setText(QStringLiteral("Quay SFTP server ") + version);
    UpdateFeedbackButton();

    // The data folder and "etc/" must exist; a failure here ends the start.
    FCore->OpenDataFolder();
    auto& settings = store::AppSettings();

    FRootDirectory = Q(GetDefaultRoot());
    try {
        platform::ForceDirectories(FRootDirectory.toStdString());
    } catch (const std::exception&) {
        // The operator can still pick another folder; starting the service reports it.
    }
    edtFTPRoot->setText(FRootDirectory);
    edtFTPPort->setText(QString::number(settings.GetFTPPort()));

    FCore->BindFTPStore();

    FSFTPRootDirectory = Q(GetDefaultRoot());
    edtSFTPRoot->setText(FSFTPRootDirectory);
    edtSFTPPort->setText(QString::number(settings.GetSFTPPort()));

    FSFTPStoragePath = Q(FCore->SFTPStoragePath());
    // Account changes go to the day file under their own tag.
    SetAccountLogCallback([](const QString& line) { WriteLogFile(QStringLiteral("ACCT"), line); });
    FCore->BindSFTPStore();

    Guarded(QStringLiteral("master password"), [this] {
        if (VaultIsProtected()) UnlockVault();
        else SetupVaultFirstRun();
    });
    Guarded(QStringLiteral("host key"), [this] { EnsureHostKey(); });

    bool ok = false;
    const int sftp_port = edtSFTPPort->text().trimmed().toInt(&ok);
    SSHServer().SetPort(ok && sftp_port >= 1 && sftp_port <= 65535 ? sftp_port : 22);
    SFTPServer().DefaultRootPath = FSFTPRootDirectory.toStdString();

    LoadSettingsFields();

    lblFTPStatus->setText(LocalisedText(10));
    lblSFTPStatus->setText(LocalisedText(10));

    AutoStartServices();
    RunCommandLine();

    ApplyThemeAndLanguage();

    // The update check and the marker of an earlier update run end the creation.
    InitUpdateWorkflow();
    StartUpdateCheck(false);
    CheckUpdateErrorMarker();
}

void TForm2::StartServices() {
    Guarded(QStringLiteral("FTP start"), [this] { btnFTPStartClick(); });
    Guarded(QStringLiteral("SFTP start"), [this] { btnSFTPStartClick(); });
}

void TForm2::RunCommandLine() {
    if (IsSwitch(FArgs, "--autostart")) {
        if (FArgs.size() >= 2) edtSFTPPort->setText(FArgs.at(1));
        StartServices();
        return;
    }
    if (!IsSwitch(FArgs, "--createaccount")) return;
    if (FArgs.size() >= 3) {
        const std::string name = FArgs.at(1).toStdString(), password = FArgs.at(2).toStdString();
        FCore->RunCreateAccount(&name, &password);
    } else {
        FCore->RunCreateAccount(nullptr, nullptr);
    }
    TerminateApplication();
}

void TForm2::CreateAccount(const std::string& name, const std::string& password) {
    FCore->CreateAccount(name, password);
}

}  // namespace quay::app
