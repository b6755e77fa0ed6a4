// What the operator chose survives a restart and every field tells the truth: the shared
// folders and ports kept in settings.ini, port fields that take ports only, root fields that
// cannot drift from what a running service shares, connection lists that show the open
// sessions, the log-on start, the master password in the desktop keyring, and where the
// update installer is found.
#include "app/core/server_core.h"
#include "app/main_window.h"
#include "app/window_texts.h"
#include "ftp/server.h"
#include "platform/autostart.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "platform/keyring.h"
#include "ssh/ssh_server.h"
#include "store/app_settings.h"
#include "tests/app/app_test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QTest>

#include <filesystem>

using quay::app::TForm2;
using quay::testing::FreeLoopbackPort;
using quay::testing::ModalAnswerer;
namespace store = quay::store;
namespace platform = quay::platform;
namespace fs = std::filesystem;

namespace {

const QString kUnlockCaption = QStringLiteral("[password] Enter program startup password");
const QString kInvalidFTP = QStringLiteral("Invalid FTP port (must be 1-65535)");
const QString kInvalidSFTP = QStringLiteral("Invalid SFTP port (must be 1-65535)");
constexpr const char* kMaster = "master-pw-1";

// A TCP connection to 127.0.0.1:port that reads the greeting; closed when it goes.
struct Client {
    int fd = -1;
    explicit Client(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
        char buf[128];
        if (fd >= 0) (void)::recv(fd, buf, sizeof buf, 0);
    }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Client() { Close(); }
};

class OperatorChoices : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::DataFolder();
        platform::SetDataFolder(dir_.path());
        store::AppSettings().SetVaultPassword("");
    }
    void TearDown() override {
        store::AppSettings().SetVaultPassword("");
        platform::SetDataFolder(saved_);
    }

    std::string Ini() const { return dir_.path() + "etc/settings.ini"; }
    void WriteIni(const std::string& lines) {
        platform::ForceDirectories(dir_.path() + "etc");
        quay::testing::WriteFile(Ini(), "[Settings]\r\n" + lines);
    }
    QString Folder(const char* name) const {
        const std::string path = dir_.path() + name;
        platform::ForceDirectories(path);
        return QString::fromStdString(path);
    }
    // A start of the program; `steps` answer its dialogs (none: Cancel, OK, No).
    std::unique_ptr<TForm2> Start(QStringList args, std::deque<ModalAnswerer::Step> steps = {},
                                  QStringList* seen = nullptr) {
        store::AppSettings().SetVaultPassword("");  // a new process starts without one
        ModalAnswerer answerer(std::move(steps));
        auto w = std::make_unique<TForm2>(args);
        w->TerminateApplication = [] {};
        if (seen) *seen = answerer.Seen();
        return w;
    }
    // Sets up the master password on this data folder, as a first interactive start does.
    void SetUpVault() {
        auto w = Start({}, {ModalAnswerer::Type(QString::fromLatin1(kMaster)), ModalAnswerer::Ok()});
        ASSERT_EQ(store::AppSettings().GetVaultPassword(), kMaster);
    }

    quay::testing::TempDir dir_;
    std::string saved_;
};

// Processes events until `done` holds, for up to five seconds (the engines' threads report
// a closed connection when they notice it).
template <class Pred>
bool WaitUntil(Pred done) {
    return QTest::qWaitFor(done, 5000);
}

QString DefaultRoot() { return QString::fromStdString(quay::testing::AppTestRoot() + "home/Downloads/FTP Server/"); }

}  // namespace

TEST_F(OperatorChoices, SharedFoldersAndPortsSurviveARestart) {
    // A settings file of an earlier version: no folders kept, so the default share.
    WriteIni("FTPPort=2121\r\n");
    {
        auto w = Start({});
        EXPECT_EQ(w->edtFTPRoot->text(), DefaultRoot());
        EXPECT_EQ(w->edtSFTPRoot->text(), DefaultRoot());
        EXPECT_EQ(w->edtFTPPort->text(), "2121");
    }
    // SFTP needs its host key, which only an unlocked store may hold.
    SetUpVault();
    const std::deque<ModalAnswerer::Step> unlock{ModalAnswerer::Type(QString::fromLatin1(kMaster))};
    const QString ftp_root = Folder("share ftp"), sftp_root = Folder("share-sftp");
    const int ftp_port = FreeLoopbackPort(), sftp_port = FreeLoopbackPort();
    {
        auto w = Start({}, unlock);
        w->edtFTPRoot->setText(ftp_root);
        w->edtFTPPort->setText(QString::number(ftp_port));
        w->btnFTPStart->click();
        w->edtSFTPRoot->setText(sftp_root + "/");
        w->edtSFTPPort->setText(QString::number(sftp_port));
        w->btnSFTPStart->click();
        ASSERT_TRUE(w->FTPServer().Active()) << w->MemoFTP->toPlainText().toStdString();
        ASSERT_TRUE(w->SSHServer().Active()) << w->MemoSFTP->toPlainText().toStdString();
    }  // closed while both run
    // An unattended start neither shows nor keeps anything else.
    Start({QStringLiteral("--autostart"), QString::number(FreeLoopbackPort())}).reset();
    EXPECT_EQ(store::AppSettings().GetSFTPPort(), sftp_port);
    auto w = Start({}, unlock);
    EXPECT_EQ(w->edtFTPRoot->text(), ftp_root + "/");
    EXPECT_EQ(w->RootDirectory(), ftp_root + "/");
    EXPECT_EQ(w->edtSFTPRoot->text(), sftp_root + "/");
    EXPECT_EQ(w->edtFTPPort->text(), QString::number(ftp_port));
    EXPECT_EQ(w->edtSFTPPort->text(), QString::number(sftp_port));
    EXPECT_EQ(w->edtSetSFTPPort->text(), QString::number(sftp_port));
    EXPECT_TRUE(store::AppSettings().GetFTPRunning());
    EXPECT_TRUE(store::AppSettings().GetSFTPRunning());
    // The Stop button is the operator's choice: the next log-on start leaves it stopped.
    w->btnFTPStart->click();
    ASSERT_TRUE(w->FTPServer().Active());
    w->btnFTPStop->click();
    EXPECT_FALSE(store::AppSettings().GetFTPRunning());
    EXPECT_TRUE(store::AppSettings().GetSFTPRunning());
    // The headless server shares the same folders.
    EXPECT_EQ(quay::app::ServerCore::SharedFolder(true), (sftp_root + "/").toStdString());
}

TEST_F(OperatorChoices, PortFieldsTakePortsOnlyEverywhere) {
    for (const char* text : {"abc", "", "0", "70000", "21x", "-5", "99999999999"}) {
        SCOPED_TRACE(text);
        auto w = Start({});
        for (bool sftp : {false, true}) {
            (sftp ? w->edtSFTPPort : w->edtFTPPort)->setText(QString::fromLatin1(text));
            ModalAnswerer answerer({ModalAnswerer::Ok()});
            (sftp ? w->btnSFTPStart : w->btnFTPStart)->click();
            EXPECT_EQ(answerer.Seen(), QStringList{sftp ? kInvalidSFTP : kInvalidFTP});
            EXPECT_FALSE(sftp ? w->SSHServer().Active() : w->FTPServer().Active());
            EXPECT_EQ((sftp ? w->lblSFTPStatus : w->lblFTPStatus)->text(), "Not started");
        }
        // The Settings tab saves nothing that is no port.
        store::AppSettings().SetFTPPort(2121);
        w->edtSetFTPPort->setText(QString::fromLatin1(text));
        ModalAnswerer answerer({ModalAnswerer::Ok()});
        w->btnSaveSettings->click();
        EXPECT_EQ(answerer.Seen(), QStringList{kInvalidFTP});
        EXPECT_EQ(store::AppSettings().GetFTPPort(), 2121);
    }
    // Typing keeps digits only.
    auto w = Start({QStringLiteral("--test")});
    w->edtFTPPort->clear();
    QTest::keyClicks(w->edtFTPPort, QStringLiteral("2a1b21"));
    EXPECT_EQ(w->edtFTPPort->text(), "2121");

    // The command line: a port that is no port starts nothing on another one.
    WriteIni("FTPPort=" + std::to_string(FreeLoopbackPort()) + "\r\n");
    w = Start({QStringLiteral("--autostart"), QStringLiteral("22abc")});
    EXPECT_TRUE(w->FTPServer().Active());
    EXPECT_FALSE(w->SSHServer().Active());
    EXPECT_TRUE(w->MemoFTP->toPlainText().contains(QStringLiteral("[cli] ") + kInvalidSFTP));
}

TEST_F(OperatorChoices, TabCaptionsNameTheConfiguredPorts) {
    {
        auto w = Start({QStringLiteral("--test")});
        EXPECT_EQ(w->TabControl1->tabText(0), "FTP (21)");
        EXPECT_EQ(w->TabControl1->tabText(1), "SFTP (2222)");
    }
    const int port = FreeLoopbackPort();
    WriteIni("FTPPort=2121\r\nSFTPPort=" + std::to_string(port) + "\r\n");
    auto w = Start({QStringLiteral("--test")});
    EXPECT_EQ(w->TabControl1->tabText(0), "FTP (2121)");
    EXPECT_EQ(w->TabControl1->tabText(1), QStringLiteral("SFTP (%1)").arg(port));
    w->btnSFTPStart->click();
    ASSERT_TRUE(w->SSHServer().Active());
    // A running service's caption keeps its port while the field is edited for the next start.
    w->edtSFTPPort->setText("2022");
    EXPECT_EQ(w->TabControl1->tabText(1), QStringLiteral("SFTP (%1)").arg(port));
    w->edtFTPPort->setText("2100");
    EXPECT_EQ(w->TabControl1->tabText(0), "FTP (2100)");
    w->SetLanguage(quay::ui::lgGerman);  // the table's captions name fixed ports
    EXPECT_EQ(w->TabControl1->tabText(0), "FTP (2100)");
    w->SetLanguage(quay::ui::lgEnglish);
}

TEST_F(OperatorChoices, RootFieldIsFixedWhileItsServiceRunsAndBrowseOpensInItsOwnFolder) {
    auto w = Start({QStringLiteral("--test")});
    const QString ftp_root = Folder("f"), sftp_root = Folder("s");
    w->edtFTPRoot->setText(ftp_root);
    w->edtSFTPRoot->setText(sftp_root);
    QString opened;
    {
        ModalAnswerer answerer({[&](QWidget* m) {
            auto* dialog = qobject_cast<QFileDialog*>(m);
            ASSERT_NE(dialog, nullptr);
            opened = dialog->directory().absolutePath();
            dialog->reject();
        }});
        w->btnSFTPBrowse->click();
    }
    EXPECT_EQ(opened, sftp_root);

    w->edtFTPPort->setText(QString::number(FreeLoopbackPort()));
    w->btnFTPStart->click();
    ASSERT_TRUE(w->FTPServer().Active());
    EXPECT_TRUE(w->edtFTPRoot->isReadOnly());
    EXPECT_FALSE(w->btnFTPBrowse->isEnabled());
    EXPECT_FALSE(w->edtSFTPRoot->isReadOnly());  // the other service is stopped
    QTest::keyClicks(w->edtFTPRoot, QStringLiteral("x"));
    EXPECT_EQ(w->edtFTPRoot->text(), ftp_root + "/");
    w->btnFTPStop->click();
    EXPECT_FALSE(w->edtFTPRoot->isReadOnly());
    EXPECT_TRUE(w->btnFTPBrowse->isEnabled());
}

TEST_F(OperatorChoices, ConnectionListsShowTheOpenSessionsOnly) {
    auto w = Start({QStringLiteral("--test")});
    const int port = FreeLoopbackPort();
    w->edtFTPPort->setText(QString::number(port));
    w->btnFTPStart->click();
    ASSERT_TRUE(w->FTPServer().Active());
    {
        Client first(port), second(port);
        ASSERT_TRUE(WaitUntil([&] { return w->lbFTPConnections->count() == 2; }));
        first.Close();
        // The client that left is gone at once, the other stays.
        EXPECT_TRUE(WaitUntil([&] { return w->lbFTPConnections->count() == 1; }));
        EXPECT_EQ(w->lbFTPConnections->item(0)->text(), "127.0.0.1");
        second.Close();
        EXPECT_TRUE(WaitUntil([&] { return w->lbFTPConnections->count() == 0; }));
    }
    Client staying(port);
    ASSERT_TRUE(WaitUntil([&] { return w->lbFTPConnections->count() == 1; }));
    w->btnFTPStop->click();
    EXPECT_EQ(w->lbFTPConnections->count(), 0);
    w->btnFTPStart->click();
    ASSERT_TRUE(w->FTPServer().Active());
    // Nothing from before the stop comes back.
    QTest::qWait(300);
    EXPECT_EQ(w->lbFTPConnections->count(), 0);
}

TEST_F(OperatorChoices, LogOnEntryStartsTheWindowWhichUnlocksThenStartsWhatRan) {
    platform::ForceDirectories(dir_.path() + "etc");
    store::AppSettings().SetIniPath(Ini());
    store::AppSettings().SetAutoStartOnBoot(true);
    const std::string entry = quay::testing::ReadFile(platform::AutostartEntryPath(store::kBootEntryName));
    store::AppSettings().SetAutoStartOnBoot(false);
    EXPECT_NE(entry.find("\" \"--login\"\n"), std::string::npos) << entry;

    SetUpVault();
    const int port = FreeLoopbackPort();
    WriteIni("FTPPort=" + std::to_string(port) + "\r\nFTPRunning=1\r\nSFTPRunning=0\r\n");
    QStringList seen;
    {
        // Nobody answers: nothing starts, and the log says why.
        auto w = Start({QStringLiteral("--login")}, {ModalAnswerer::Cancel(), ModalAnswerer::Ok()}, &seen);
        EXPECT_EQ(seen.value(0), kUnlockCaption);
        EXPECT_FALSE(w->FTPServer().Active());
        EXPECT_EQ(w->lblFTPStatus->text(), "Not started");
        EXPECT_TRUE(w->MemoFTP->toPlainText().contains("FTP was not started: the account store is locked"));
    }
    {
        auto w = Start({QStringLiteral("--login")}, {ModalAnswerer::Type(QString::fromLatin1(kMaster))}, &seen);
        EXPECT_EQ(seen, QStringList{kUnlockCaption});
        EXPECT_TRUE(w->FTPServer().Active());
        EXPECT_FALSE(w->SSHServer().Active());  // it was not left running
        EXPECT_EQ(w->lblFTPStatus->text(), QStringLiteral("Running (port %1)").arg(port));
    }
    // An unattended start without the password listens as told, and says what that means.
    auto w = Start({QStringLiteral("--autostart"), QString::number(FreeLoopbackPort())});
    EXPECT_TRUE(w->FTPServer().Active());
    EXPECT_TRUE(w->MemoFTP->toPlainText().contains(
        "FTP is running, but the account store is locked: no encrypted account can log in"));
}

// These need a Secret Service: ctest runs them as quay_app_tests.keyring under
// dbus-run-session with gnome-keyring; elsewhere they are skipped.
TEST_F(OperatorChoices, KeyringUnlocksTheLogOnStartWhenChosen) {
    const platform::KeyringLookup probe = platform::KeyringFind("quay-test-probe");
    if (probe.state == platform::KeyringState::kUnavailable)
        GTEST_SKIP() << "no usable Secret Service in this session: " << probe.error;
    SetUpVault();
    const std::string item = platform::DataFolder();
    {
        auto w = Start({QStringLiteral("--test")});
        EXPECT_FALSE(w->chkVaultKeyring->isChecked());  // off by default
    }
    {
        auto w = Start({}, {ModalAnswerer::Type(QString::fromLatin1(kMaster))});
        w->chkVaultKeyring->click();
        EXPECT_TRUE(store::AppSettings().GetVaultInKeyring());
        const platform::KeyringLookup kept = platform::KeyringFind(item);
        EXPECT_EQ(kept.state, platform::KeyringState::kFound) << kept.error;
        EXPECT_EQ(kept.secret, kMaster);
    }
    const int port = FreeLoopbackPort();
    store::AppSettings().SetFTPPort(port);
    store::AppSettings().SetFTPRunning(true);
    QStringList seen;
    {
        auto w = Start({QStringLiteral("--login")}, {}, &seen);
        EXPECT_TRUE(seen.isEmpty()) << seen.join(" | ").toStdString();
        EXPECT_EQ(store::AppSettings().GetVaultPassword(), kMaster);
        EXPECT_TRUE(w->FTPServer().Active());
        EXPECT_TRUE(w->chkVaultKeyring->isChecked());
        // Clearing the box deletes the secret.
        w->chkVaultKeyring->click();
        EXPECT_EQ(platform::KeyringFind(item).state, platform::KeyringState::kNotFound);
        EXPECT_FALSE(store::AppSettings().GetVaultInKeyring());
    }
    auto w = Start({QStringLiteral("--login")}, {ModalAnswerer::Cancel(), ModalAnswerer::Ok()}, &seen);
    EXPECT_EQ(seen.value(0), kUnlockCaption);
}

TEST_F(OperatorChoices, AbsentKeyringFallsBackToAsking) {
    if (platform::KeyringFind("quay-test-probe").state != platform::KeyringState::kUnavailable)
        GTEST_SKIP() << "a keyring is reachable in this session";
    SetUpVault();
    WriteIni("VaultInKeyring=1\r\n");
    QStringList seen;
    auto w = Start({QStringLiteral("--login")}, {ModalAnswerer::Type(QString::fromLatin1(kMaster))}, &seen);
    EXPECT_EQ(seen, QStringList{kUnlockCaption});
    EXPECT_EQ(store::AppSettings().GetVaultPassword(), kMaster);
    EXPECT_TRUE(w->MemoFTP->toPlainText().contains("[vault] keyring not usable ("));
    // Turning it on tells the operator that nothing could be kept, and the box goes off.
    w->chkVaultKeyring->setChecked(false);
    ModalAnswerer answerer({ModalAnswerer::Ok()});
    w->chkVaultKeyring->click();
    ASSERT_EQ(answerer.Seen().size(), 1);
    EXPECT_TRUE(answerer.Seen()[0].startsWith("The master password could not be kept in the system keyring: "));
    EXPECT_FALSE(w->chkVaultKeyring->isChecked());
}

TEST(UpdateInstaller, FoundInTheBuildTreeAndBesideAnInstalledProgram) {
    quay::testing::TempDir d;
    auto program = [](const std::string& path) {
        platform::ForceDirectories(fs::path(path).parent_path().string());
        quay::testing::WriteFile(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
    };
    // The build tree: build/app/quayserver, build/updater/quayupdater.
    program(d.path() + "build/app/quayserver");
    program(d.path() + "build/updater/quayupdater");
    EXPECT_EQ(quay::app::FindInstaller(d.path() + "build/app/quayserver"), d.path() + "build/updater/quayupdater");
    // Installed: both in bin/, or the installer in libexec/quay/.
    program(d.path() + "usr/bin/quayserver");
    program(d.path() + "usr/libexec/quay/quayupdater");
    EXPECT_EQ(quay::app::FindInstaller(d.path() + "usr/bin/quayserver"), d.path() + "usr/libexec/quay/quayupdater");
    program(d.path() + "usr/bin/quayupdater");
    EXPECT_EQ(quay::app::FindInstaller(d.path() + "usr/bin/quayserver"), d.path() + "usr/bin/quayupdater");
    // Nowhere: the place beside the program, for the message.
    EXPECT_EQ(quay::app::FindInstaller(d.path() + "opt/quayserver"), d.path() + "opt/quayupdater");
}
