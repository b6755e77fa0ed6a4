// TForm2: controls and layout, the start-up steps, closing, error guarding.
#include "app/main_window.h"
#include "app/core/app_info.h"
#include "app/program_entry.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/fs.h"
#include "platform/version.h"
#include "tests/app/app_test_env.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <array>
#include <memory>

using quay::app::ServiceControl;
using quay::app::TForm2;
namespace platform = quay::platform;

namespace quay::testing {

namespace {
// Global test environment that points HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and the update URL
// into one temporary tree, and sets the data folder there, before building the single
// QuayApplication that every test in this binary shares. TearDown drops the members in reverse
// order: the application goes before the variables are restored and the temporary tree is deleted.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static so that argc and argv outlive SetUp, as app_ does.
        static int argc = 1;
        static char name[] = "quay_app_tests";
        static char* argv[] = {name, nullptr};
        root_ = std::make_unique<TempDir>();
        homeEnv_ = std::make_unique<ScopedEnv>("HOME", root_->path() + "home");
        cfgEnv_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", root_->path() + "config");
        // path() ends in a separator, since "home" is appended to it directly, so dropping the
        // last character gives a directory name without the trailing slash: "/tmp/q/" becomes
        // "/tmp/q".
        runEnv_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", root_->path().substr(0, root_->path().size() - 1));
        // Every window checks for updates when it is created: never the vendor's host.
        updateEnv_ = std::make_unique<ScopedEnv>("QUAY_UPDATE_URL", "https://127.0.0.1:1/update-ftpsuite/version.json");
        // Downloads must exist so the default share resolves to "home/Downloads/FTP Server/",
        // which StartUpPreparesTheDataFolderAndShowsTheSettings expects, rather than to Documents.
        platform::ForceDirectories(root_->path() + "home/Downloads");
        platform::SetDataFolder(root_->path() + "data");
        app_ = std::make_unique<quay::app::QuayApplication>(argc, argv);
        // Published last, so AppTestRoot is empty until the environment is set up.
        g_root = root_->path();
    }
    void TearDown() override {
        app_.reset();
        updateEnv_.reset();
        runEnv_.reset();
        cfgEnv_.reset();
        homeEnv_.reset();
        root_.reset();
    }
    static inline std::string g_root;

private:
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<ScopedEnv> homeEnv_, cfgEnv_, runEnv_, updateEnv_;
    std::unique_ptr<quay::app::QuayApplication> app_;
};
// Runs during static initialisation, so the environment is registered before main runs the tests;
// gtest owns the object from here.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace

// Returns the temporary root with its trailing separator, for building expected paths such as root
// + "home/Downloads/".
const std::string& AppTestRoot() { return AppEnvironment::g_root; }

}  // namespace quay::testing

using quay::testing::AppTestRoot;

TEST(MainWindow, EveryControlAtItsPlace) {
    TForm2 w({QStringLiteral("--test")});
    EXPECT_EQ(w.size(), QSize(856, 664));
    // The window is centred on the primary screen's available area: its top-left is the area's
    // centre minus half its own size.
    EXPECT_EQ(w.pos(), QGuiApplication::primaryScreen()->availableGeometry().center() - w.rect().center());
    ASSERT_EQ(w.TabControl1->count(), 3);
    EXPECT_EQ(w.TabControl1->tabText(0), "FTP (21)");
    EXPECT_EQ(w.TabControl1->tabText(1), "SFTP (2222)");  // the configured port
    EXPECT_EQ(w.TabControl1->tabText(2), "Settings");
    EXPECT_EQ(w.TabControl1->currentWidget(), w.TabFTP);

    struct Row {
        const char* name;
        const char* page;
        QRect geometry;
    };
    // The designed place of each control: its object name, the objectName of its parent page, and
    // its geometry on that page.
    const std::array rows{
        Row{"lblFTPPort", "TabFTP", {16, 16, 60, 17}},
        Row{"lblSFTPPort", "TabSFTP", {16, 16, 60, 17}},
        Row{"edtFTPPort", "TabFTP", {84, 8, 54, 25}},
        Row{"edtSFTPPort", "TabSFTP", {84, 8, 54, 25}},
        Row{"lblFTPRoot", "TabFTP", {146, 16, 93, 17}},
        Row{"lblSFTPRoot", "TabSFTP", {146, 16, 93, 17}},
        Row{"edtFTPRoot", "TabFTP", {272, 12, 372, 25}},
        Row{"edtSFTPRoot", "TabSFTP", {272, 12, 372, 25}},
        Row{"btnFTPBrowse", "TabFTP", {652, 12, 70, 25}},
        Row{"btnSFTPBrowse", "TabSFTP", {652, 12, 70, 25}},
        Row{"btnFTPStart", "TabFTP", {16, 50, 90, 30}},
        Row{"btnSFTPStart", "TabSFTP", {16, 50, 90, 30}},
        Row{"btnFTPStop", "TabFTP", {116, 50, 90, 30}},
        Row{"btnSFTPStop", "TabSFTP", {116, 50, 90, 30}},
        Row{"btnFTPAccounts", "TabFTP", {216, 50, 110, 30}},
        Row{"btnSFTPAccounts", "TabSFTP", {216, 50, 110, 30}},
        Row{"lblFTPStatus", "TabFTP", {340, 57, 300, 17}},
        Row{"lblSFTPStatus", "TabSFTP", {340, 57, 300, 17}},
        Row{"MemoFTP", "TabFTP", {16, 92, 537, 485}},
        Row{"lbFTPConnections", "TabFTP", {572, 92, 216, 485}},
        Row{"MemoSFTP", "TabSFTP", {16, 92, 553, 461}},
        Row{"lbSFTPConnections", "TabSFTP", {577, 92, 216, 461}},
        Row{"lblSetFTPPort", "TabSetting", {45, 24, 113, 17}},
        Row{"edtSetFTPPort", "TabSetting", {166, 16, 54, 25}},
        Row{"lblSetSFTPPort", "TabSetting", {232, 24, 108, 17}},
        Row{"edtSetSFTPPort", "TabSetting", {348, 16, 54, 25}},
        Row{"chkAutoStartBoot", "TabSetting", {45, 49, 293, 20}},
        Row{"chkAutoStartServices", "TabSetting", {45, 66, 276, 20}},
        Row{"btnSaveSettings", "TabSetting", {346, 91, 184, 25}},
        Row{"lblSetVault", "TabSetting", {37, 127, 139, 17}},
        Row{"edtSetVault", "TabSetting", {184, 124, 305, 20}},
        Row{"lblVaultHint", "TabSetting", {37, 152, 443, 17}},
        Row{"btnChangeVault", "TabSetting", {346, 189, 184, 25}},
        Row{"chkVaultKeyring", "TabSetting", {346, 224, 494, 20}},
        Row{"lblLanguage", "TabSetting", {37, 222, 80, 17}},
        Row{"cboLanguage", "TabSetting", {125, 222, 200, 26}},
        Row{"lblUpdateInfo", "TabSetting", {40, 256, 300, 17}},
        Row{"btnCheckUpdate", "TabSetting", {346, 252, 184, 25}},
        Row{"lblEmailHint", "TabSetting", {497, 300, 343, 38}},
        Row{"EditEmail", "TabSetting", {40, 306, 449, 26}},
        Row{"lblFeedbackHint", "TabSetting", {168, 339, 321, 17}},
        Row{"memFeedback", "TabSetting", {40, 364, 449, 150}},
        Row{"btnSendFeedback", "TabSetting", {304, 522, 177, 32}},
        Row{"lblCopyright", "TabSetting", {55, 562, 385, 17}},
        Row{"Label1", "TabSetting", {40, 287, 100, 17}},
        Row{"Label2", "TabSetting", {40, 339, 120, 17}},
    };
    for (const auto& [name, page, geometry] : rows) {
        auto* c = w.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->parentWidget()->objectName(), page) << name;
        // A caption longer than its designed place widens its control to the right.
        EXPECT_EQ(c->geometry().topLeft(), geometry.topLeft()) << name;
        EXPECT_EQ(c->height(), geometry.height()) << name;
        // Buttons may only grow, because a longer caption widens them. Every other control must
        // keep its exact designed width.
        if (qobject_cast<QAbstractButton*>(c)) EXPECT_GE(c->width(), geometry.width()) << name;
        else EXPECT_EQ(c->width(), geometry.width()) << name;
    }

    EXPECT_FALSE(w.btnFTPStop->isEnabled());
    EXPECT_FALSE(w.btnSFTPStop->isEnabled());
    EXPECT_FALSE(w.btnSendFeedback->isEnabled());
    EXPECT_TRUE(w.btnFTPStart->isEnabled());
    EXPECT_TRUE(w.lblEmailHint->isHidden());
    EXPECT_EQ(w.edtSetVault->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(w.edtSetVault->placeholderText().isEmpty());
    EXPECT_EQ(w.TimerFeedback->interval(), 400);
    EXPECT_FALSE(w.TimerFeedback->isActive());
    // In command-line mode the start-up logs only that it skipped the master password.
    const QStringList lines = w.MemoFTP->toPlainText().split('\n', Qt::SkipEmptyParts);
    // After SkipEmptyParts the memo holds exactly one line, the cli notice, so any other start-up
    // message fails here.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(
        " [cli] No master password was handed over at the first start: the command line skips the interactive "
        "set-up.")))
        << lines[0].toStdString();
    EXPECT_EQ(w.lbFTPConnections->count(), 0);

    // Screenshots of the three tabs for a look at the layout.
    for (int i = 0; i < 3; ++i) {
        w.TabControl1->setCurrentIndex(i);
        // The images land in the working directory; a failed save fails the test.
        EXPECT_TRUE(w.grab().save(QDir::current().filePath(QStringLiteral("main-window-tab%1.png").arg(i))));
    }
}

// Seeds a settings.ini with CRLF lines and a VaultPassword key. Start-up must create etc, etc/ftp
// and etc/sftp, strip that key from the file, and show the stored ports in both the tab fields and
// the settings fields.
TEST(MainWindow, StartUpPreparesTheDataFolderAndShowsTheSettings) {
    const std::string data = platform::DataFolder();
    platform::ForceDirectories(data + "etc");
    quay::testing::WriteFile(data + "etc/settings.ini",
                             "[Settings]\r\nFTPPort=2121\r\nSFTPPort=2022\r\nAutoStartServices=1\r\n"
                             "VaultPassword=old\r\n");
    TForm2 w({QStringLiteral("--test")});
    for (const char* sub : {"etc", "etc/ftp", "etc/sftp"}) EXPECT_TRUE(platform::DirectoryExists(data + sub)) << sub;
    EXPECT_EQ(quay::testing::ReadFile(data + "etc/settings.ini").find("VaultPassword"), std::string::npos);

    const QString root = QString::fromStdString(AppTestRoot() + "home/Downloads/FTP Server/");
    EXPECT_EQ(w.edtFTPRoot->text(), root);
    EXPECT_EQ(w.edtSFTPRoot->text(), root);
    EXPECT_EQ(w.RootDirectory(), root);
    EXPECT_TRUE(platform::DirectoryExists(root.toStdString()));
    EXPECT_EQ(w.SFTPStoragePath(), QString::fromStdString(data + "etc/sftp/"));
    EXPECT_EQ(w.edtFTPPort->text(), "2121");
    EXPECT_EQ(w.edtSFTPPort->text(), "2022");
    EXPECT_EQ(w.edtSetFTPPort->text(), "2121");
    EXPECT_EQ(w.edtSetSFTPPort->text(), "2022");
    EXPECT_TRUE(w.chkAutoStartServices->isChecked());
    EXPECT_FALSE(w.chkAutoStartBoot->isChecked());
    EXPECT_EQ(w.lblFTPStatus->text(), "Not started");
    // Both the title and the update line take the version from GetAppVersion.
    const QString version = QString::fromStdString(quay::app::GetAppVersion());
    EXPECT_EQ(w.windowTitle(), "Quay SFTP server " + version);
    EXPECT_EQ(w.lblUpdateInfo->text(), "Current version: " + version);
    // Deleting the file restores the defaults for later tests on this data folder;
    // EveryControlAtItsPlace expects ports 21 and 2222.
    std::remove((data + "etc/settings.ini").c_str());
}

// DefaultRootFrom takes the first folder if it exists and otherwise the second, and appends "FTP
// Server/". "NoSuchFolder" and "" both fall back to Documents, even though Documents was never
// created.
TEST(MainWindow, DefaultRootFallsBackToDocuments) {
    const std::string home = AppTestRoot() + "home/";
    EXPECT_EQ(quay::app::DefaultRootFrom(home + "Downloads", home + "Documents"), home + "Downloads/FTP Server/");
    EXPECT_EQ(quay::app::DefaultRootFrom(home + "NoSuchFolder", home + "Documents"), home + "Documents/FTP Server/");
    EXPECT_EQ(quay::app::DefaultRootFrom("", home + "Documents"), home + "Documents/FTP Server/");
    EXPECT_EQ(quay::app::GetAppVersion(), platform::ToString(platform::ProgramVersion()));
}

// Each row sets whether FTP is active, whether its activity query throws, and whether SSH is
// active, then lists the stop calls expected, in order. Closing must always succeed. In the third
// row the throwing query skips the FTP stop, but SSH is still stopped.
TEST(MainWindow, ClosingStopsFTPThenSSHAndSurvivesErrors) {
    struct Row {
        bool ftpActive, ftpThrows, sshActive;
        std::vector<std::string> want;
    };
    const std::array rows{
        Row{true, false, true, {"ftp", "ssh"}},
        Row{false, false, true, {"ssh"}},
        Row{true, true, true, {"ssh"}},  // an FTP error skips only the FTP step
        Row{false, false, false, {}},
    };
    for (const auto& [ftpActive, ftpThrows, sshActive, want] : rows) {
        std::vector<std::string> calls;
        bool ftpOn = ftpActive, sshOn = sshActive;
        auto w = std::make_unique<TForm2>(QStringList{QStringLiteral("--test")});
        // Each service is a pair: an activity query and a stop action. The stop lambdas clear
        // their flag, so a later query sees the service stopped.
        w->SetFTPService({[&] {
                              if (ftpThrows) throw std::runtime_error("busy");
                              return ftpOn;
                          },
                          [&] { calls.push_back("ftp"), ftpOn = false; }});
        w->SetSSHService({[&] { return sshOn; }, [&] { calls.push_back("ssh"), sshOn = false; }});
        w->show();
        EXPECT_TRUE(w->close());
        EXPECT_EQ(calls, want);
        // Destroying after closing finds nothing left to stop (unless stopping failed).
        calls.clear();
        w.reset();
        // When the FTP query throws, destruction hits the same throw, so no extra FTP stop is
        // recorded.
        EXPECT_TRUE(calls.empty());
    }
    // Destroyed without being closed: the services are stopped anyway.
    std::vector<std::string> calls;
    {
        // The queries always return true and the stops never change them. Even so, each stop runs
        // exactly once on destruction, so destruction does not repeat a stop until the query says
        // stopped.
        TForm2 w({QStringLiteral("--test")});
        w.SetFTPService({[] { return true; }, [&] { calls.push_back("ftp"); }});
        w.SetSSHService({[] { return true; }, [&] { calls.push_back("ssh"); }});
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"ftp", "ssh"}));
}

// Guarded returns false when its callable throws. It logs "name: message" to MemoFTP and also
// notifies the user, which in --test mode appears as a "[cli]" line.
TEST(MainWindow, ErrorsInSlotsAndQueuedWorkAreReportedNotThrown) {
    TForm2 w({QStringLiteral("--test")});
    EXPECT_FALSE(w.Guarded(QStringLiteral("btnFTPStartClick"), [] { throw std::runtime_error("port in use"); }));
    EXPECT_TRUE(w.MemoFTP->toPlainText().contains("btnFTPStartClick: port in use"));
    EXPECT_TRUE(w.MemoFTP->toPlainText().contains("[cli] port in use"));  // NotifyUser in command-line mode
    bool ran = false;
    w.RunOnUIThread([&] {
        ran = true;
        throw 42;
    });
    // RunOnUIThread only queues the work. It runs once events are processed, and an exception that
    // is not a std::exception, such as the int 42, is logged as "unknown error".
    EXPECT_FALSE(ran);
    EXPECT_TRUE(quay::testing::ProcessEventsUntil([&] { return ran; }));
    EXPECT_TRUE(w.MemoFTP->toPlainText().contains("queued work: unknown error"));
}

// An exception thrown from an event handler is caught by the application's event delivery:
// sendEvent returns false instead of ending the process.
TEST(MainWindow, ExceptionFromAnEventHandlerIsReportedNotFatal) {
    struct Thrower : QObject {
        bool event(QEvent*) override { throw std::runtime_error("handler failed"); }
    } thrower;
    QEvent event(QEvent::User);
    // Without a window the day file is the only place left to report to.
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
    // The day log sits under DataFolder()/logs, in a file named from today's local time. Lines end
    // in CRLF, as the search below requires.
    const auto day = [] {
        return quay::testing::ReadFile(platform::DataFolder() + "logs/" +
                                       platform::DayLogFileName(platform::LocalTime(platform::LogClock::now())));
    };
    EXPECT_NE(day().find("[FTP] unhandled error: handler failed\r\n"), std::string::npos);

    TForm2 w({QStringLiteral("--test")});
    // With a window alive, the error goes to MemoFTP at once. The "[cli]" notice arrives only
    // after queued events run, hence the wait.
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
    EXPECT_TRUE(w.MemoFTP->toPlainText().endsWith("unhandled error: handler failed"));
    EXPECT_TRUE(
        quay::testing::ProcessEventsUntil([&] { return w.MemoFTP->toPlainText().endsWith("[cli] handler failed"); }));
}
