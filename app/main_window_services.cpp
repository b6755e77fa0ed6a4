// TForm2's two services: the engines it owns and their events, the Start, Stop, Browse and
// Accounts buttons of the FTP and SFTP tabs, the start-error message and the host key.
#include "app/main_window.h"

#include "ftp/server.h"
#include "ftp/vfs/file_handlers.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "ssh/connection_factory.h"
#include "ssh/sftp_server.h"
#include "ssh/ssh_server.h"
#include "store/accounts.h"
#include "store/file_storage.h"
#include "store/host_key_items.h"
#include "ui/theme/language_apply.h"
#include "ui/theme/message_box.h"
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

// Folder of the running executable, for the path diagnostics beside it.
// The refused-path diagnostics go with the day logs in the data folder, which the program
// may write; the executable's folder may be shared or read-only.
std::string DiagnosticsLogFolder() { return platform::DataFolder() + "logs/"; }

}  // namespace

void TForm2::CreateEngines() {
    FileStorage1 = std::make_unique<store::TFileStorage>();
    FileStorageFTP1 = std::make_unique<store::TFileStorage>();
    SFTPServer1 = std::make_unique<ssh::TSFTPServer>();
    SSHServer1 = std::make_unique<ssh::TSSHServer>();
    FTPServer1 = std::make_unique<ftp::TFTPServer>();

    FTPServer1->OnConnect = [this](ftp::TFTPServerContext&) { UpdateConnectionList(); };
    FTPServer1->OnDisconnect = [this](ftp::TFTPServerContext&) { UpdateConnectionList(); };
    FTPServer1->OnListenException = [this](const std::string& e) { LogFTP(Q(e)); };

    SSHServer1->SetStorage(FileStorage1.get());
    ssh::SSHConnectionFactoryOptions service;
    service.SFTPServer = SFTPServer1.get();  // file transfer only: no shell, exec or forwarding
    SSHServer1->SetConnectionServiceFactory(ssh::MakeConnectionServiceFactory(service));
    SSHServer1->AfterClientConnect = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
        LogSFTP(LocalisedText(69) + Q(info.User));
        UpdateSFTPConnectionList();
    };
    SSHServer1->AfterClientDisconnect = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info) {
        LogSFTP(LocalisedText(74) + Q(info.User));
        UpdateSFTPConnectionList();
    };
    SSHServer1->OnClientError = [this](ssh::TSSHServer&, const ssh::TSSHClientInfo& info, const std::exception& e) {
        LogSFTP(Q(info.User) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    };

    // Closing the window stops FTP first, then SSH.
    SetFTPService({[this] { return FTPServer1->Active(); }, [this] { FTPServer1->SetActive(false); }});
    SetSSHService({[this] { return SSHServer1->Active(); }, [this] { SSHServer1->SetActive(false); }});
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
}

void TForm2::RefreshButtonSkins() { ui::TTheme::RefreshButtons(this); }

// A port field holds a number in 1..65535; text that is no number means the service's
// default port. A number outside the range is refused rather than wrapped to another port.
bool TForm2::ParseServicePort(QLineEdit* edit, int fallback, long long& port, QString& error) const {
    bool ok = false;
    const long long value = edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
        port = fallback;
        return true;
    }
    port = value;
    if (value >= 1 && value <= 65535) return true;
    error = QStringLiteral("Port %1 is outside the range 1 to 65535").arg(value);
    return false;
}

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

void TForm2::ReportStartFailure(bool sftp, long long port, const QString& error) {
    const ServiceTabControls tab = ServiceTab(sftp);
    (this->*tab.log)(LocalisedText(66) + error);
    tab.lblStatus->setText(LocalisedText(12));
    NotifyUser(DescribeStartError(QLatin1String(tab.name), port, error));
}

// The steps both Start buttons share: the root must exist, the port must be usable, and a
// running service keeps its root and port (only a stopped one takes new ones).
void TForm2::StartService(bool sftp, const std::function<void(const QString& root, int port)>& activate) {
    const ServiceTabControls tab = ServiceTab(sftp);
    const QString root_text = tab.edtRoot->text();
    if (root_text.isEmpty() || !QFileInfo(root_text).isDir()) {
        NotifyUser(LocalisedText(32) + ui::Isolate(root_text));
        return;
    }
    if (!tab.btnStart->isEnabled()) return;
    long long port = 0;
    QString error;
    if (!ParseServicePort(tab.edtPort, tab.default_port, port, error)) {
        ReportStartFailure(sftp, port, error);
        return;
    }
    const QString root = WithTrailingSlash(root_text);
    try {
        activate(root, static_cast<int>(port));
    } catch (const std::exception& e) {
        ReportStartFailure(sftp, port, QString::fromUtf8(e.what()));
        return;
    }
    // The log line and the status show the field's text as typed.
    const std::string port_text = tab.edtPort->text().toStdString();
    (this->*tab.log)(QString::fromStdString(ui::LangFormat(tab.started_key, {port_text})));
    (this->*tab.log)(LocalisedText(65) + root);
    tab.lblStatus->setText(QString::fromStdString(ui::LangFormat(11, {port_text})));
    tab.btnStart->setEnabled(false);
    tab.btnStop->setEnabled(true);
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
    tab.btnStart->setEnabled(true);
    RefreshButtonSkins();
}

void TForm2::btnFTPStartClick() {
    StartService(false, [this](const QString& root, int port) {
        FRootDirectory = root;
        ftp::vfs::FileHandlerSettings settings;
        settings.RootDirectory = root.toStdString();
        settings.DiagLogFolder = DiagnosticsLogFolder();
        settings.Authenticate = [](const std::string& user, const std::string& password) {
            return store::Accounts().Authenticate(user, password);
        };
        settings.LogFTP = [this](const std::string& line) {
            // The login lines carry their tag in the interface language.
            for (int key : {69, 70}) {
                const QString tag = QString::fromUtf8(ui::LangText(key, ui::lgEnglish));
                if (Q(line).startsWith(tag)) return LogFTP(LocalisedText(key) + Q(line).mid(tag.size()));
            }
            LogFTP(Q(line));
        };
        settings.Writers = FFTPWriters;
        FFTPHandlers = std::make_unique<ftp::vfs::FTPFileHandlers>(std::move(settings));
        FFTPHandlers->Attach(*FTPServer1);
        FTPServer1->DefaultPort = static_cast<std::uint16_t>(port);
        FTPServer1->SetActive(true);
    });
}

void TForm2::btnFTPStopClick() {
    StopService(
        false, [this] { return FTPServer1->Active(); }, [this] { FTPServer1->SetActive(false); });
}

void TForm2::btnSFTPStartClick() {
    StartService(true, [this](const QString& root, int port) {
        FSFTPRootDirectory = root;
        SFTPServer1->DefaultRootPath = root.toStdString();
        SSHServer1->SetPort(port);
        SSHServer1->SetActive(true);
    });
}

void TForm2::btnSFTPStopClick() {
    StopService(
        true, [this] { return SSHServer1->Active(); }, [this] { SSHServer1->SetActive(false); });
}

void TForm2::btnFTPBrowseClick() {
    QString folder;
    if (BrowseForFolder(LocalisedText(6), folder)) edtFTPRoot->setText(WithTrailingSlash(folder));
}

void TForm2::btnSFTPBrowseClick() {
    QString folder;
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
    const QString start = QDir::cleanPath(edtFTPRoot->text());
    if (QFileInfo(start).isDir()) dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    folder = QDir::cleanPath(dialog.selectedFiles().first());
    return !folder.isEmpty();
}

QString TForm2::DescribeStartError(const QString& service, long long port, const QString& error) {
    auto t = [](int key) { return ui::LangQText(key); };
    // Right to left, "FTP" and the port stay where the sentence puts them.
    const QString name = ui::Isolate(service);
    // The socket layer's texts for a refused or taken port, and for a foreign address.
    const bool port_taken = error.contains(QLatin1String("10013")) || error.contains(QLatin1String("10048")) ||
                            error.contains(QLatin1String("forbidden")) ||
                            error.contains(QLatin1String("already in use")) ||
                            error.contains(QLatin1String("Permission denied"));
    if (port_taken) return name + t(78) + ui::Isolate(QString::number(port)) + t(79) + QStringLiteral("\n\n") + t(80);
    if (error.contains(QLatin1String("10049")) || error.contains(QLatin1String("Cannot assign requested address")))
        return name + t(81);
    return name + t(82) + QStringLiteral("\n\n") + t(83);
}

void TForm2::EnsureHostKey() {
    store::TKey* key = nullptr;
    try {
        key = FileStorage1->Keys()->FindKey(kHostKeyName);
    } catch (const std::exception& e) {
        LogSFTP(QStringLiteral("主机密钥读取失败: ") + QString::fromUtf8(e.what()));
        LogSFTP(LocalisedText(76));
        NotifyUser(LocalisedText(61) + QStringLiteral("\n\n") + LocalisedText(62) + QStringLiteral("\n") +
                   LocalisedText(63));
        SSHServer1->SetKeyNameRSA(std::string());
        return;
    }
    if (key == nullptr) {
        LogSFTP(LocalisedText(77));
        auto fresh = std::make_unique<store::TKey>();
        fresh->Generate(store::aaRSA, 2048);
        fresh->SetKeyName(kHostKeyName);
        fresh->SetReady(true);
        FileStorage1->Keys()->Add(std::move(fresh), true);
        FileStorage1->Keys()->Flush();
    }
    SSHServer1->SetKeyNameRSA(kHostKeyName);
    // An Ed25519 key beside the RSA one, made once like it, and an offer that leads with
    // what current clients prefer (AEAD ciphers, curve25519); the storage was readable above.
    try {
        if (store::EnsureEd25519KeyItem(*FileStorage1, kEd25519HostKeyName)) LogSFTP(LocalisedText(77));
        SSHServer1->SetKeyNameEC(kEd25519HostKeyName);
    } catch (const std::exception& e) {
        LogSFTP(QStringLiteral("Ed25519: ") + QString::fromUtf8(e.what()));
    }
    SSHServer1->Options().SetPreferModernAlgorithms(true);
    SSHServer1->SetAuthentications(ssh::SetOf(ssh::atPassword));
}

}  // namespace quay::app
