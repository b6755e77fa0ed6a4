// The product as an operator meets it in the window: set a master password, start both
// services with their buttons, and move files with curl and OpenSSH's sftp; the logs and
// the connection lists show the sessions.
#include "app/main_window.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/fs.h"
#include "store/app_settings.h"
#include "tests/app/app_test_env.h"

#include <gtest/gtest.h>

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <cstdlib>
#include <random>

using quay::app::TForm2;
using quay::testing::Have;
using quay::testing::ModalAnswerer;
using quay::testing::ProcessEventsUntil;
using quay::testing::Shell;

namespace {

// Hashes the whole file's bytes, so two files compare equal only when their contents match; the
// transfer checks compare these digests rather than the large contents.
QByteArray Sha256(const std::string& path) {
    return QCryptographicHash::hash(QByteArray::fromStdString(quay::testing::ReadFile(path)),
                                    QCryptographicHash::Sha256);
}

// Writes `size` pseudo-random bytes from a Mersenne Twister seeded with `seed`; the same seed
// gives the same bytes, and seeds 1 and 2 below keep the served and uploaded contents different.
void MakeFile(const std::string& path, std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    // Each draw is 32 bits; the cast to char keeps its low 8 bits.
    for (char& c : data) c = static_cast<char>(gen());
    quay::testing::WriteFile(path, data);
}

}  // namespace

TEST(ProductRun, SetUpStartBothServicesAndTransferFiles) {
    // A missing client program skips the test instead of failing it.
    for (const char* tool : {"curl", "sftp", "sshpass"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    quay::testing::TempDir data, share, local;
    // The current data folder is kept so the end of the test can put it back; meanwhile the data
    // folder is the temporary one, and the day log read near the end lies under it.
    const std::string saved = quay::platform::DataFolder();
    quay::platform::SetDataFolder(data.path());
    // With the vault password cleared, building the window runs the master-password set-up that
    // the answerer below expects.
    quay::store::AppSettings().SetVaultPassword("");

    // A short entry is refused and asked for again in the same set-up.
    QStringList seen;
    // The answerer must exist while the constructor runs, since the set-up dialogs open inside it;
    // the lambda keeps it in scope just that long and takes out what it saw before it goes.
    auto w = [&] {
        ModalAnswerer answerer(
            {ModalAnswerer::Type("abc"), ModalAnswerer::Ok(), ModalAnswerer::Type("master-pw"), ModalAnswerer::Ok()});
        auto form = std::make_unique<TForm2>(QStringList{});
        seen = answerer.Seen();
        return form;
    }();
    // Four modals: the entry "abc", its refusal, the entry "master-pw" and the confirmation, so
    // indices 1 and 3 hold the two message texts.
    ASSERT_EQ(seen.size(), 4);
    EXPECT_TRUE(seen[1].startsWith("The startup password must be at least 6 characters"));
    EXPECT_EQ(seen[3], "Master password set.");
    // The account both curl and sftp log in with below.
    w->CreateAccount("bob", "pw123456");
    w->show();

    // Two separate free loopback ports, one for each service.
    const int ftp_port = quay::testing::FreeLoopbackPort(), sftp_port = quay::testing::FreeLoopbackPort();
    const QString root = QString::fromStdString(share.path());
    w->edtFTPRoot->setText(root);
    w->edtFTPPort->setText(QString::number(ftp_port));
    w->btnFTPStart->click();
    w->TabControl1->setCurrentWidget(w->TabSFTP);
    w->edtSFTPRoot->setText(root);
    w->edtSFTPPort->setText(QString::number(sftp_port));
    w->btnSFTPStart->click();
    // ASSERT stops the test here if either start failed, before any client tries to connect.
    ASSERT_EQ(w->lblFTPStatus->text(), QStringLiteral("Running (port %1)").arg(ftp_port));
    ASSERT_EQ(w->lblSFTPStatus->text(), QStringLiteral("Running (port %1)").arg(sftp_port));

    MakeFile(share.path() + "served.bin", 300000, 1);
    MakeFile(local.path() + "up.bin", 200000, 2);
    // The shared prefix ends in the root's slash, so " -l" lists the root, a file name fetches
    // that file, and -T uploads into the root under the local file's name.
    const std::string ftp = "curl -s -S --user bob:pw123456 ftp://127.0.0.1:" + std::to_string(ftp_port) + "/";
    EXPECT_EQ(Shell(ftp + " -l"), 0);
    EXPECT_EQ(Shell(ftp + "served.bin -o " + local.path() + "ftp-got.bin"), 0);
    EXPECT_EQ(Shell(ftp + " -T " + local.path() + "up.bin"), 0);
    EXPECT_EQ(Sha256(local.path() + "ftp-got.bin"), Sha256(share.path() + "served.bin"));
    EXPECT_EQ(Sha256(share.path() + "up.bin"), Sha256(local.path() + "up.bin"));
    // A wrong password is refused.
    EXPECT_NE(Shell("curl -s --user bob:wrong ftp://127.0.0.1:" + std::to_string(ftp_port) + "/ -l"), 0);

    // The sftp batch: list, upload up.bin as sftp-up.bin, then download served.bin; with -b sftp
    // stops at the first failing command and exits non-zero.
    quay::testing::WriteFile(local.path() + "batch", "ls\nput " + local.path() + "up.bin sftp-up.bin\nget served.bin " +
                                                         local.path() + "sftp-got.bin\n");
    // sshpass supplies the password; host-key checks are off because the server's key is unknown
    // here, and key logins are off so only the password is tried.
    const std::string sftp =
        "sshpass -p pw123456 sftp -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o PreferredAuthentications=password -o PubkeyAuthentication=no -o BatchMode=no -P " +
        std::to_string(sftp_port) + " -b " + local.path() + "batch bob@127.0.0.1";
    EXPECT_EQ(Shell(sftp), 0);
    EXPECT_EQ(Sha256(local.path() + "sftp-got.bin"), Sha256(share.path() + "served.bin"));
    EXPECT_EQ(Sha256(share.path() + "sftp-up.bin"), Sha256(local.path() + "up.bin"));

    // The sessions show in the logs; the connection lists show the open sessions only, so
    // once every client has left both are empty.
    EXPECT_TRUE(ProcessEventsUntil([&] { return w->MemoSFTP->toPlainText().contains("[disconnect] bob"); }));
    EXPECT_TRUE(w->MemoFTP->toPlainText().contains("[login OK] bob @ 127.0.0.1"));
    // This line comes from the wrong-password curl call above.
    EXPECT_TRUE(w->MemoFTP->toPlainText().contains("[login FAILED] bob @ 127.0.0.1"));
    EXPECT_TRUE(w->MemoSFTP->toPlainText().contains("[login OK] bob"));
    // Sessions leave the lists as they close, which can lag behind the clients exiting, hence the
    // 5-second waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->lbSFTPConnections->count() == 0; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->lbFTPConnections->count() == 0; }, 5000));
    // The day log under the data folder's logs folder, named by DayLogFileName from the current
    // local time, holds each service's lines with an [FTP] or [SFTP] prefix.
    const std::string day = quay::testing::ReadFile(
        data.path() + "logs/" +
        quay::platform::DayLogFileName(quay::platform::LocalTime(quay::platform::LogClock::now())));
    EXPECT_NE(day.find("[FTP] [login OK] bob @ 127.0.0.1"), std::string::npos);
    EXPECT_NE(day.find("[SFTP] [login OK] bob"), std::string::npos);

    w->close();
    // The window goes before the vault password is cleared and the old data folder is put back.
    w.reset();
    quay::store::AppSettings().SetVaultPassword("");
    quay::platform::SetDataFolder(saved);
}
