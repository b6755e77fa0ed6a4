// TForm2's start-up sequence and the command line it interprets ("--autostart [port]",
// "--createaccount name password").
#include "app/main_window.h"

#include "app/accounts_dialog/manage_accounts_form.h"
#include "app/app_info.h"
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
    FDataFolder = platform::DataFolder();
    platform::ForceDirectories(FDataFolder + "etc");
    auto& settings = store::AppSettings();
    settings.SetIniPath(FDataFolder + "etc/settings.ini");

    FRootDirectory = Q(GetDefaultRoot());
    try {
        platform::ForceDirectories(FRootDirectory.toStdString());
    } catch (const std::exception&) {
        // The operator can still pick another folder; starting the service reports it.
    }
    edtFTPRoot->setText(FRootDirectory);
    edtFTPPort->setText(QString::number(settings.GetFTPPort()));

    auto& ftp_accounts = store::Accounts();
    ftp_accounts.SetStorage(FileStorageFTP1.get());
    ftp_accounts.SetPath(FDataFolder + "etc/ftp/");
    try {
        ftp_accounts.ApplyVault(settings.GetVaultPassword(), settings.GetVaultPassword());
    } catch (const std::exception& e) {
        NotifyUser(LocalisedText(59) + QStringLiteral("\n") + ui::Isolate(QString::fromUtf8(e.what())) +
                   QStringLiteral("\n") + LocalisedText(60));
    }
    platform::ForceDirectories(FDataFolder + "etc/ftp");

    FTPServer1->SetPASVBoundPortMin(limits::kFtpPassivePortMin);
    FTPServer1->SetPASVBoundPortMax(limits::kFtpPassivePortMax);
    FTPServer1->AllowAnonymousLogin = false;
    FTPServer1->MaxConnections = limits::kFtpMaxConnections;

    FSFTPRootDirectory = Q(GetDefaultRoot());
    edtSFTPRoot->setText(FSFTPRootDirectory);
    edtSFTPPort->setText(QString::number(settings.GetSFTPPort()));

    FSFTPStoragePath = Q(FDataFolder + "etc/sftp/");
    try {
        platform::ForceDirectories(FSFTPStoragePath.toStdString());
    } catch (const std::exception&) {
        // Best effort: the SFTP store reports a missing folder when it is used.
    }
    // Account changes go to the day file under their own tag.
    SetAccountLogCallback([](const QString& line) { WriteLogFile(QStringLiteral("ACCT"), line); });

    auto& sftp_accounts = store::SftpAccounts();
    sftp_accounts.SetStorage(FileStorage1.get());
    sftp_accounts.SetPath(FSFTPStoragePath.toStdString());
    FileStorage1->SetAlgorithm(store::saAES256_cbc);

    Guarded(QStringLiteral("master password"), [this] {
        if (VaultIsProtected()) UnlockVault();
        else SetupVaultFirstRun();
    });
    Guarded(QStringLiteral("host key"), [this] { EnsureHostKey(); });

    bool ok = false;
    const int sftp_port = edtSFTPPort->text().trimmed().toInt(&ok);
    SSHServer1->SetPort(ok && sftp_port >= 1 && sftp_port <= 65535 ? sftp_port : 22);
    SFTPServer1->DefaultRootPath = FSFTPRootDirectory.toStdString();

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
    const std::string password = store::AppSettings().GetVaultPassword();
    store::Accounts().ApplyVault(password, password);
    if (FArgs.size() >= 3) {
        auto& sftp_accounts = store::SftpAccounts();
        sftp_accounts.SetPath(FDataFolder + "etc/sftp/");
        sftp_accounts.ApplyVault(password, password);
        CreateAccount(FArgs.at(1).toStdString(), FArgs.at(2).toStdString());
    }
    TerminateApplication();
}

void TForm2::CreateAccount(const std::string& name, const std::string& password) {
    store::Accounts().AddAccount(name, password);
    store::SftpAccounts().AddAccount(name, password);
}

}  // namespace quay::app
