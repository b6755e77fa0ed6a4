// The FTP and SFTP tabs: Start and Stop against the real engines, start failures and their
// messages, the connection lists, and the window's layout when it is resized.
#include "app/main_window.h"
#include "ftp/server.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "ssh/ssh_server.h"
#include "tests/app/app_test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>

#include <array>

using quay::app::TForm2;
using quay::testing::ProcessEventsUntil;

namespace {

// A listening socket on 127.0.0.1; port 0 picks a free port.
struct Listener {
    // Stays -1 only if socket() fails; a failed bind or listen leaves the descriptor open with
    // port 0.
    int fd = -1;
    // 0 means the socket is not listening, because bind or listen failed.
    int port = 0;
    // Binds all IPv4 interfaces, so a port held here is also taken for 127.0.0.1.
    explicit Listener(int wanted = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(wanted));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // A backlog of one is enough, since nothing here ever accepts a connection.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) return;
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// The temporary listener is closed on return, leaving the port free for a service to bind.
int FreePort() { return Listener().port; }

// Connects to 127.0.0.1:port; the greeting line, or "" when nobody answers.
struct Client {
    int fd = -1;
    // A refused connect closes the socket and sets fd to -1, which is how the Stop test sees that
    // nothing listens any more.
    explicit Client(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::string Greeting() const {
        if (fd < 0) return {};
        char buf[256] = {};
        // One recv returns whatever arrived first, at most 255 bytes so the buffer keeps a
        // terminating zero; the greetings checked are single short lines, and a closed or failed
        // connection gives "".
        const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
};

// Walks the log from the newest line back to the first one holding " [cli] " and returns what
// follows that 7-character marker, so "... [cli] some text" gives "some text"; with no such line
// it returns an empty string.
QString LastCliLine(const TForm2& w) {
    const QStringList lines = w.MemoFTP->toPlainText().split('\n', Qt::SkipEmptyParts);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto at = it->indexOf(QLatin1String(" [cli] "));
        if (at >= 0) return it->mid(at + 7);
    }
    return {};
}

// The root used by every tab test; its trailing slash matches the text checked after "Root folder:
// " in the log.
QString Root() { return QString::fromStdString(quay::testing::AppTestRoot() + "home/Downloads/FTP Server/"); }

}  // namespace

TEST(ServiceTabs, FTPStartServesAndStopEnds) {
    TForm2 w({QStringLiteral("--test")});
    const int port = FreePort();
    w.edtFTPRoot->setText(Root());
    w.edtFTPPort->setText(QString::number(port));
    w.btnFTPStart->click();
    // If the start failed, the newest [cli] log line is printed with the assertion.
    ASSERT_TRUE(w.FTPServer().Active()) << LastCliLine(w).toStdString();
    EXPECT_EQ(w.lblFTPStatus->text(), QStringLiteral("Running (port %1)").arg(port));
    // A second start is impossible: the button is off while the service runs.
    EXPECT_FALSE(w.btnFTPStart->isEnabled());
    EXPECT_TRUE(w.btnFTPStop->isEnabled());
    EXPECT_TRUE(w.MemoFTP->toPlainText().contains(QStringLiteral("FTP service started, port %1").arg(port)));
    EXPECT_TRUE(w.MemoFTP->toPlainText().contains(QStringLiteral("Root folder: ") + Root()));
    {
        Client c(port);
        // The exact greeting, CRLF included, shows the real engine answers on this port.
        EXPECT_EQ(c.Greeting(), "220 Quay FTP Server ready.\r\n");
        // The list shows a client as soon as it is connected.
        EXPECT_TRUE(ProcessEventsUntil([&] { return w.lbFTPConnections->count() == 1; }));
        EXPECT_EQ(w.lbFTPConnections->item(0)->text(), "127.0.0.1");
    }
    w.btnFTPStop->click();
    EXPECT_FALSE(w.FTPServer().Active());
    EXPECT_EQ(w.lblFTPStatus->text(), "Not started");
    EXPECT_TRUE(w.btnFTPStart->isEnabled());
    EXPECT_FALSE(w.btnFTPStop->isEnabled());
    EXPECT_TRUE(w.MemoFTP->toPlainText().contains("Stopping FTP service..."));
    // After Stop nothing listens: a fresh Client fails to connect and keeps fd -1.
    EXPECT_EQ(Client(port).fd, -1);
}

TEST(ServiceTabs, SFTPStartUsesTheHostKeyAndStops) {
    TForm2 w({QStringLiteral("--test")});
    // The SSH engine must already carry the window's host key name before anything starts.
    ASSERT_EQ(w.SSHServer().KeyNameRSA(), quay::app::kHostKeyName);
    const int port = FreePort();
    w.edtSFTPRoot->setText(Root());
    w.edtSFTPPort->setText(QString::number(port));
    w.btnSFTPStart->click();
    ASSERT_TRUE(w.SSHServer().Active()) << LastCliLine(w).toStdString();
    EXPECT_EQ(w.lblSFTPStatus->text(), QStringLiteral("Running (port %1)").arg(port));
    EXPECT_FALSE(w.btnSFTPStart->isEnabled());
    // rfind from position 0 checks that the greeting begins with the SSH-2.0- version prefix.
    EXPECT_EQ(Client(port).Greeting().rfind("SSH-2.0-", 0), 0u);
    w.btnSFTPStop->click();
    EXPECT_FALSE(w.SSHServer().Active());
    EXPECT_EQ(w.lblSFTPStatus->text(), "Not started");
    EXPECT_TRUE(w.btnSFTPStart->isEnabled());
}

TEST(ServiceTabs, StartFailuresLeaveTheServiceStoppedWithTheirMessage) {
    // Holds a port for the whole test so the in-use rows meet a real conflict.
    Listener taken;
    ASSERT_GT(taken.port, 0);
    const QString takenPort = QString::number(taken.port);
    // Each row gives the tab, the typed port and root, the single message expected, and whether
    // the label shows "Start failed" (the listen itself failed) or stays "Not started" (the input
    // was refused first).
    struct Row {
        bool sftp;
        QString port, root, message;
        bool failedStatus;
    };
    // In the missing-root rows the port 2121 is valid, so the root is the only thing reported.
    const std::array rows{
        Row{false, takenPort, Root(),
            "FTP could not be started: port " + takenPort +
                " is already in use by another program.\n\nChoose a different port on the Settings tab, then start it "
                "again.",
            true},
        Row{true, takenPort, Root(),
            "SFTP could not be started: port " + takenPort +
                " is already in use by another program.\n\nChoose a different port on the Settings tab, then start it "
                "again.",
            true},
        Row{false, "2121", "/no/such/folder", "Root folder does not exist: /no/such/folder", false},
        Row{true, "2121", "/no/such/folder", "Root folder does not exist: /no/such/folder", false},
        // Text that is no port in 1..65535 is refused before anything listens.
        Row{false, "70000", Root(), "Invalid FTP port (must be 1-65535)", false},
        Row{true, "70000", Root(), "Invalid SFTP port (must be 1-65535)", false},
        Row{false, "0", Root(), "Invalid FTP port (must be 1-65535)", false},
        Row{true, "-22", Root(), "Invalid SFTP port (must be 1-65535)", false},
    };
    for (const auto& r : rows) {
        // A fresh unlocked interactive window for each row, so messages appear as boxes and no
        // row's state reaches the next.
        auto form = quay::testing::UnlockedInteractiveForm();
        TForm2& w = *form;
        (r.sftp ? w.edtSFTPRoot : w.edtFTPRoot)->setText(r.root);
        (r.sftp ? w.edtSFTPPort : w.edtFTPPort)->setText(r.port);
        // Gives one OK answer; Seen must then hold exactly this row's message and no other box.
        quay::testing::ModalAnswerer answerer({quay::testing::ModalAnswerer::Ok()});
        (r.sftp ? w.btnSFTPStart : w.btnFTPStart)->click();
        EXPECT_EQ(answerer.Seen(), QStringList{r.message}) << r.port.toStdString();
        EXPECT_FALSE(r.sftp ? w.SSHServer().Active() : w.FTPServer().Active());
        EXPECT_TRUE((r.sftp ? w.btnSFTPStart : w.btnFTPStart)->isEnabled());
        EXPECT_EQ((r.sftp ? w.lblSFTPStatus : w.lblFTPStatus)->text(), r.failedStatus ? "Start failed" : "Not started");
    }
}

// DescribeStartError is called without a window; it turns a raw error text into the message for
// the named service and port.
TEST(ServiceTabs, DescribeStartErrorMapsTheSocketErrors) {
    const QString taken = QStringLiteral(
        "FTP could not be started: port 21 is already in use by another program.\n\nChoose a different port on the "
        "Settings tab, then start it again.");
    const QString foreign = QStringLiteral("FTP could not be started: the address is not available on this computer.");
    const QString other =
        QStringLiteral("FTP could not be started.\n\nPlease check the port on the Settings tab and try again.");
    // Both POSIX bind texts and Windows socket error texts are mapped: four rows give the
    // port-in-use message, two the unavailable-address message, and an unrelated text the general
    // one.
    const std::array<std::pair<const char*, QString>, 7> rows{{
        {"bind: Address already in use", taken},
        {"bind: Permission denied", taken},
        {"Socket Error # 10048", taken},
        {"access forbidden", taken},
        {"bind: Cannot assign requested address", foreign},
        {"Socket Error # 10049", foreign},
        {"no host key", other},
    }};
    for (const auto& [error, want] : rows)
        EXPECT_EQ(TForm2::DescribeStartError(QStringLiteral("FTP"), 21, QString::fromLatin1(error)), want) << error;
}

TEST(ServiceTabs, TabsFollowTheWindowAndPortFieldsShowFiveDigits) {
    TForm2 w({QStringLiteral("--test")});
    w.show();
    // The tab control fills the window below the theme's tab strip, at any size.
    for (QSize size : {QSize(1200, 900), QSize(856, 664)}) {
        w.resize(size);
        const QPoint corner(size.width() - 1, size.height() - 1);
        // Resizing is laid out through events; the wait's own result is not checked because the
        // next two lines check the geometry.
        ProcessEventsUntil([&] { return w.TabControl1->geometry().bottomRight() == corner; });
        EXPECT_EQ(w.TabControl1->geometry().bottomRight(), corner);
        EXPECT_EQ(w.TabControl1->width(), size.width());
    }
    // After the last, smaller resize, the FTP Browse button must still lie wholly inside its tab.
    const QRect browse = w.btnFTPBrowse->geometry();
    EXPECT_TRUE(w.TabFTP->rect().contains(browse)) << browse.x() << "," << browse.y();

    // The port fields of both service tabs and both Settings port fields.
    for (QLineEdit* e : {w.edtFTPPort, w.edtSFTPPort, w.edtSetFTPPort, w.edtSetSFTPPort}) {
        e->setText(QStringLiteral("65535"));
        // Scrolled to the start so the text is measured from the left edge.
        e->setCursorPosition(0);
        const QMargins m = e->textMargins();
        // Width left for text is the contents width minus the text margins and 4 pixels for the
        // line edit's own inner margins; it must hold "65535", the widest port.
        const int room = e->contentsRect().width() - m.left() - m.right() - 4;  // the edit's inner margins
        EXPECT_GE(room, e->fontMetrics().horizontalAdvance(QStringLiteral("65535"))) << e->objectName().toStdString();
    }
}

TEST(ServiceTabs, AutoStartServicesStartsBothOnlyWithoutArguments) {
    // The settings file is written directly, with CRLF lines and auto-start on, before any window
    // reads it.
    const std::string ini = quay::platform::DataFolder() + "etc/settings.ini";
    const int ftp = FreePort(), sftp = FreePort();
    quay::platform::ForceDirectories(quay::platform::DataFolder() + "etc");
    quay::testing::WriteFile(ini, "[Settings]\r\nFTPPort=" + std::to_string(ftp) +
                                      "\r\nSFTPPort=" + std::to_string(sftp) + "\r\nAutoStartServices=1\r\n");
    {
        // The unlocked interactive form, made without arguments, starts both services from the
        // stored ports on its own.
        auto w = quay::testing::UnlockedInteractiveForm();
        EXPECT_TRUE(w->FTPServer().Active());
        EXPECT_TRUE(w->SSHServer().Active());
        EXPECT_EQ(w->lblFTPStatus->text(), QStringLiteral("Running (port %1)").arg(ftp));
        EXPECT_EQ(w->lblSFTPStatus->text(), QStringLiteral("Running (port %1)").arg(sftp));
    }
    {
        // With "--test" as an argument the same settings start neither service.
        TForm2 w({QStringLiteral("--test")});
        EXPECT_FALSE(w.FTPServer().Active());
        EXPECT_FALSE(w.SSHServer().Active());
    }
    // Deleting the settings file keeps the auto-start flag and the ports from reaching later
    // tests.
    std::remove(ini.c_str());
}

TEST(ServiceTabs, BrowsePutsTheChosenFolderIntoTheRootField) {
    TForm2 w({QStringLiteral("--test")});
    quay::testing::TempDir d;
    const QString picked = QString::fromStdString(d.path() + "picked");
    QDir().mkpath(picked);
    {
        // The answer checks that the modal is a QFileDialog titled "Browse", shows `picked` in it
        // and accepts, which chooses the shown folder.
        quay::testing::ModalAnswerer answerer({[&](QWidget* m) {
            auto* dialog = qobject_cast<QFileDialog*>(m);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Browse");
            dialog->setDirectory(picked);                 // the folder being shown is the one chosen
            QMetaObject::invokeMethod(dialog, "accept");  // as the Choose button does
        }});
        w.btnFTPBrowse->click();
    }
    // The chosen folder comes back with a trailing slash added.
    EXPECT_EQ(w.edtFTPRoot->text(), picked + "/");
    // Cancelling leaves the field as it was.
    const QString before = w.edtSFTPRoot->text();
    {
        // Given no answers, the answerer still records the dialog; the root field must be
        // unchanged once it has closed.
        quay::testing::ModalAnswerer answerer;
        w.btnSFTPBrowse->click();
        EXPECT_EQ(answerer.Seen().size(), 1);
    }
    EXPECT_EQ(w.edtSFTPRoot->text(), before);
}
