// TForm2's two services: the engines it owns and their events, the Start, Stop, Browse and
// Accounts buttons of the FTP and SFTP tabs, the start-error message and the host key.
#include "app/main_window.h"

#include "ftp/server.h"
#include "ssh/ssh_server.h"
#include "ui/theme/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace quay::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString WithTrailingSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

}  // namespace

void TForm2::CreateEngines() {
    ServerReports reports;
    reports.LogFTP = [this](const std::string& line) { LogFTP(Q(line)); };
    reports.LogSFTP = [this](const std::string& line) { LogSFTP(Q(line)); };
    reports.Notify = [this](const std::string& text) { NotifyUser(Q(text)); };
    reports.ConnectionOpened = [this](bool sftp, const void* id, const std::string& text) {
        ConnectionOpened(sftp, id, text);
    };
    reports.ConnectionClosed = [this](bool sftp, const void* id) { ConnectionClosed(sftp, id); };
    FCore = std::make_unique<ServerCore>(std::move(reports));

    // Closing the window stops FTP first, then SSH.
    SetFTPService({[this] { return FTPServer().Active(); }, [this] { FTPServer().SetActive(false); }});
    SetSSHService({[this] { return SSHServer().Active(); }, [this] { SSHServer().SetActive(false); }});
}

void TForm2::ConnectControls() {
    connect(btnFTPStart, &QPushButton::clicked, this,
            [this] { Guarded(QStringLiteral("FTP start"), [this] { btnFTPStartClick(); }); });
    connect(btnFTPStop, &QPushButton::clicked, this, [this] { btnFTPStopClick(); });
    connect(btnFTPBrowse, &QPushButton::clicked, this, [this] { btnFTPBrowseClick(); });
    connect(btnFTPAccounts, &QPushButton::clicked, this, [this] { btnFTPAccountsClick(); });
    connect(btnSFTPStart, &QPushButton::clicked, this,
            [this] { Guarded(QStringLiteral("SFTP start"), [this] { btnSFTPStartClick(); }); });
    connect(btnSFTPStop, &QPushButton::clicked, this, [this] { btnSFTPStopClick(); });
    connect(btnSFTPBrowse, &QPushButton::clicked, this, [this] { btnSFTPBrowseClick(); });
    connect(btnSFTPAccounts, &QPushButton::clicked, this, [this] { btnSFTPAccountsClick(); });
    connect(btnChangeVault, &QPushButton::clicked, this, [this] { btnChangeVaultClick(); });
    connect(chkVaultKeyring, &QCheckBox::clicked, this,
            [this](bool on) { Guarded(QStringLiteral("keyring"), [&] { chkVaultKeyringClick(on); }); });
}

void TForm2::RefreshButtonSkins() { ui::TTheme::RefreshButtons(this); }

struct TForm2::ServiceTabControls {
    QLineEdit* edtRoot;
    QLineEdit* edtPort;
    QLabel* lblStatus;
    QPushButton* btnStart;
    QPushButton* btnStop;
    const char* name;
    int default_port;
    int started_key, stopping_key, stopped_key;  // language keys of the log lines
    void (TForm2::*log)(const QString&);
};

TForm2::ServiceTabControls TForm2::ServiceTab(bool sftp) {
    if (sftp)
        return {edtSFTPRoot, edtSFTPPort, lblSFTPStatus,   btnSFTPStart, btnSFTPStop, "SFTP", 22, 71,
                72,          73,          &TForm2::LogSFTP};
    return {edtFTPRoot, edtFTPPort, lblFTPStatus, btnFTPStart, btnFTPStop, "FTP", 21, 64, 67, 68, &TForm2::LogFTP};
}

// The steps both Start buttons share: the root must exist, the port must be a port, and a
// running service keeps its root and port (only a stopped one takes new ones).
void TForm2::StartService(bool sftp) {
    const ServiceTabControls tab = ServiceTab(sftp);
    const QString root_text = tab.edtRoot->text();
    if (!FCore->RootIsUsable(root_text.toStdString())) return;
    if (!tab.btnStart->isEnabled()) return;
    const ServiceStart start =
        FCore->StartFileService(sftp, root_text.toStdString(), tab.edtPort->text().toStdString());
    if (start.bad_port) {
        // Nothing was tried: the service stays as it was, the operator is told why.
        NotifyUser(Q(start.error));
        return;
    }
    (sftp ? FSFTPRootDirectory : FRootDirectory) = Q(start.root);
    if (!start.started) {
        tab.lblStatus->setText(LocalisedText(12));
        NotifyUser(DescribeStartError(QLatin1String(tab.name), start.port, Q(start.error)));
        return;
    }
    // The fields show what is served: the folder and the port as the engine took them.
    tab.edtRoot->setText(Q(start.root));
    tab.edtPort->setText(QString::number(start.port));
    // What the operator starts is what the next start of the program restores; an
    // unattended start (its port may come from the command line) changes nothing.
    if (!IsCommandLineMode()) {
        FCore->KeepServiceChoice(sftp, start);
        (sftp ? edtSetSFTPPort : edtSetFTPPort)->setText(QString::number(start.port));
    }
    tab.lblStatus->setText(QString::fromStdString(ui::LangFormat(11, {std::to_string(start.port)})));
    tab.btnStart->setEnabled(false);
    tab.btnStop->setEnabled(true);
    ShowServiceRunning(sftp, true);
    RefreshButtonSkins();
}

void TForm2::StopService(bool sftp, const std::function<bool()>& active, const std::function<void()>& deactivate) {
    const ServiceTabControls tab = ServiceTab(sftp);
    tab.btnStop->setEnabled(false);
    RefreshButtonSkins();
    Guarded(QLatin1String(tab.name) + QStringLiteral(" stop"), [&] {
        if (active()) {
            (this->*tab.log)(LocalisedText(tab.stopping_key));
            deactivate();
            QCoreApplication::processEvents();
        }
        (this->*tab.log)(LocalisedText(tab.stopped_key));
        tab.lblStatus->setText(LocalisedText(10));
    });
    // The operator's choice: the next start of the program leaves this service stopped.
    if (!IsCommandLineMode()) FCore->ServiceStoppedByOperator(sftp);
    ClearConnectionList(sftp);
    tab.btnStart->setEnabled(true);
    ShowServiceRunning(sftp, active());
    RefreshButtonSkins();
}

void TForm2::ShowServiceRunning(bool sftp, bool running) {
    (sftp ? edtSFTPRoot : edtFTPRoot)->setReadOnly(running);
    (sftp ? btnSFTPBrowse : btnFTPBrowse)->setEnabled(!running);
    RefreshTabCaptions();
}

void TForm2::RefreshTabCaptions() {
    for (bool sftp : {false, true}) {
        // The port it runs on; else the one its next start uses; else the kept one.
        long long port = 0;
        if (sftp ? SSHServer().Active() : FTPServer().Active())
            port = sftp ? SSHServer().Port() : FTPServer().DefaultPort;
        else if (const auto typed = ParsePort((sftp ? edtSFTPPort : edtFTPPort)->text().toStdString())) port = *typed;
        else port = ServerCore::ConfiguredPort(sftp);
        TabControl1->setTabText(TabControl1->indexOf(sftp ? TabSFTP : TabFTP),
                                QStringLiteral("%1 (%2)").arg(QLatin1String(sftp ? "SFTP" : "FTP")).arg(port));
    }
    if (ui::TTabStrip* strip = ui::TTheme::FindTabStrip(this)) strip->SyncCaptions();
}

void TForm2::btnFTPStartClick() { StartService(false); }

void TForm2::btnFTPStopClick() {
    StopService(
        false, [this] { return FTPServer().Active(); }, [this] { FTPServer().SetActive(false); });
}

void TForm2::btnSFTPStartClick() { StartService(true); }

void TForm2::btnSFTPStopClick() {
    StopService(
        true, [this] { return SSHServer().Active(); }, [this] { SSHServer().SetActive(false); });
}

void TForm2::btnFTPBrowseClick() {
    if (FTPServer().Active()) return;  // the shared folder of a running service stays
    QString folder = edtFTPRoot->text();
    if (BrowseForFolder(LocalisedText(6), folder)) edtFTPRoot->setText(WithTrailingSlash(folder));
}

void TForm2::btnSFTPBrowseClick() {
    if (SSHServer().Active()) return;
    QString folder = edtSFTPRoot->text();
    if (BrowseForFolder(LocalisedText(6), folder)) edtSFTPRoot->setText(WithTrailingSlash(folder));
}

// The account manager dialog is built on its own; until it exists these do nothing.

bool TForm2::BrowseForFolder(const QString& title, QString& folder) {
    QFileDialog dialog(this, title);
    dialog.setObjectName(QStringLiteral("BrowseForFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog: the same on every desktop, and reachable by the window tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Opens in the folder `folder` names on entry (the tab's own root).
    const QString start = QDir::cleanPath(folder);
    if (!folder.isEmpty() && QFileInfo(start).isDir()) dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    folder = QDir::cleanPath(dialog.selectedFiles().first());
    return !folder.isEmpty();
}

QString TForm2::DescribeStartError(const QString& service, long long port, const QString& error) {
    return Q(ServerCore::DescribeStartError(service.toStdString(), port, error.toStdString()));
}

void TForm2::EnsureHostKey() { FCore->EnsureHostKey(); }

}  // namespace quay::app
