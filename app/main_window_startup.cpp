// TForm2's start-up sequence and the command line it interprets ("--autostart [port]",
// "--createaccount name password", and "--login" of the log-on entry).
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

    // The shared folders the operator last served, else the default share, which is made
    // when missing (a kept folder that is gone is reported by Start instead).
    try {
        platform::ForceDirectories(GetDefaultRoot());
    } catch (const std::exception&) {
        // The operator can still pick another folder; starting the service reports it.
    }
    FRootDirectory = Q(ServerCore::SharedFolder(false));
    edtFTPRoot->setText(FRootDirectory);
    edtFTPPort->setText(QString::number(settings.GetFTPPort()));

    FCore->BindFTPStore();

    FSFTPRootDirectory = Q(ServerCore::SharedFolder(true));
    edtSFTPRoot->setText(FSFTPRootDirectory);
    edtSFTPPort->setText(QString::number(settings.GetSFTPPort()));

    FSFTPStoragePath = Q(FCore->SFTPStoragePath());
    // Account changes go to the day file under their own tag.
    SetAccountLogCallback([](const QString& line) { WriteLogFile(QStringLiteral("ACCT"), line); });
    FCore->BindSFTPStore();

    Guarded(QStringLiteral("master password"), [this] {
        if (VaultIsProtected()) {
            if (!UnlockFromKeyring()) UnlockVault();
        } else {
            SetupVaultFirstRun();
        }
        KeepVaultInKeyring();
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

bool TForm2::IsLoginStart() const { return FArgs.size() == 1 && IsSwitch(FArgs, store::kLoginSwitch); }

void TForm2::StartServicesLeftRunning() {
    const auto& settings = store::AppSettings();
    // The services the operator left running, and both when the settings start them always.
    const bool always = settings.GetAutoStartServices();
    const bool run[2] = {always || settings.GetFTPRunning(), always || settings.GetSFTPRunning()};
    if (!run[0] && !run[1]) return;
    if (!FCore->AccountsUsable()) {
        // Nobody unlocked: nothing starts, so nothing claims to be running.
        for (bool sftp : {false, true}) {
            if (!run[sftp]) continue;
            const QString line = QLatin1String(sftp ? "SFTP" : "FTP") +
                                 QStringLiteral(
                                     " was not started: the account store is locked (the master password "
                                     "was not given). Unlock, then press Start.");
            sftp ? LogSFTP(line) : LogFTP(line);
        }
        return;
    }
    if (run[0]) Guarded(QStringLiteral("FTP start"), [this] { btnFTPStartClick(); });
    if (run[1]) Guarded(QStringLiteral("SFTP start"), [this] { btnSFTPStartClick(); });
}

void TForm2::StartServices() {
    Guarded(QStringLiteral("FTP start"), [this] { btnFTPStartClick(); });
    Guarded(QStringLiteral("SFTP start"), [this] { btnSFTPStartClick(); });
}

void TForm2::RunCommandLine() {
    if (IsSwitch(FArgs, "--autostart")) {
        if (FArgs.size() >= 2) edtSFTPPort->setText(FArgs.at(1));
        StartServices();
        // Listening with a locked store must not look as if its accounts could log in.
        if (!FCore->AccountsUsable()) {
            for (bool sftp : {false, true}) {
                if (!(sftp ? SSHServer().Active() : FTPServer().Active())) continue;
                const QString line = QLatin1String(sftp ? "SFTP" : "FTP") +
                                     QStringLiteral(
                                         " is running, but the account store is locked: no encrypted "
                                         "account can log in until the master password is given.");
                sftp ? LogSFTP(line) : LogFTP(line);
            }
        }
        return;
    }
    if (IsLoginStart()) {
        StartServicesLeftRunning();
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
