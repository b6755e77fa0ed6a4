// A new operator's first run: set a master password, add an FTP account in the account
// manager with the copy box ticked, and log in with it over FTP (curl) and SFTP
// (OpenSSH's sftp); the account manager's lines reach the day file under "ACCT".
#include "app/accounts_dialog/manage_accounts_form.h"
#include "app/main_window.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "store/app_settings.h"
#include "tests/app/app_test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>

#include <cstdlib>

using quay::app::TForm2;
using quay::app::TManageAccountsForm;
using quay::testing::Have;
using quay::testing::ModalAnswerer;
using quay::testing::Shell;

TEST(AccountsProduct, AccountAddedInTheDialogLogsInOverBothServices) {
    for (const char* tool : {"curl", "sftp", "sshpass"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    quay::testing::TempDir data, share;
    const std::string saved = quay::platform::DataFolder();
    quay::platform::SetDataFolder(data.path());
    quay::store::AppSettings().SetVaultPassword("");

    std::unique_ptr<TForm2> w;
    {
        ModalAnswerer answerer({ModalAnswerer::Type("master-pw"), ModalAnswerer::Ok()});
        w = std::make_unique<TForm2>(QStringList{});
        ASSERT_EQ(answerer.Seen().value(1), "Master password set.");
    }
    w->show();

    // The FTP tab's Accounts button opens the dialog on the FTP tab; the account is typed
    // there, added with the copy box as it opens (ticked), and the dialog closed.
    QStringList seen;
    {
        ModalAnswerer answerer({[](QWidget* m) {
                                    auto* d = qobject_cast<TManageAccountsForm*>(m);
                                    ASSERT_NE(d, nullptr);
                                    ASSERT_EQ(d->TabControl1->currentIndex(), 0);
                                    ASSERT_TRUE(d->chkFTPCopyBoth->isChecked());
                                    QTest::keyClicks(d->edtFTPUser, "carol");
                                    QTest::keyClicks(d->edtFTPPass, "pw-carol-1");
                                    d->btnFTPAdd->click();  // its message box is answered next
                                    d->btnClose->click();
                                },
                                ModalAnswerer::Ok()});
        w->btnFTPAccounts->click();
        seen = answerer.Seen();
    }
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), "[dialog] ManageAccountsForm");
    EXPECT_TRUE(seen.contains("Account created: carol")) << seen.join(" | ").toStdString();

    const int ftp_port = quay::testing::FreeLoopbackPort(), sftp_port = quay::testing::FreeLoopbackPort();
    const QString root = QString::fromStdString(share.path());
    w->edtFTPRoot->setText(root);
    w->edtFTPPort->setText(QString::number(ftp_port));
    w->btnFTPStart->click();
    w->edtSFTPRoot->setText(root);
    w->edtSFTPPort->setText(QString::number(sftp_port));
    w->btnSFTPStart->click();
    ASSERT_EQ(w->lblFTPStatus->text(), QStringLiteral("Running (port %1)").arg(ftp_port));
    ASSERT_EQ(w->lblSFTPStatus->text(), QStringLiteral("Running (port %1)").arg(sftp_port));

    quay::testing::WriteFile(share.path() + "hello.txt", "hello\n");
    EXPECT_EQ(Shell("curl -s -S --user carol:pw-carol-1 ftp://127.0.0.1:" + std::to_string(ftp_port) + "/ -l"), 0);
    EXPECT_NE(Shell("curl -s --user carol:wrong ftp://127.0.0.1:" + std::to_string(ftp_port) + "/ -l"), 0);
    quay::testing::WriteFile(data.path() + "batch", "ls\n");
    const std::string sftp =
        "sshpass -p pw-carol-1 sftp -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o PreferredAuthentications=password -o PubkeyAuthentication=no -o BatchMode=no -P " +
        std::to_string(sftp_port) + " -b " + data.path() + "batch carol@127.0.0.1";
    EXPECT_EQ(Shell(sftp), 0);

    const std::string day = quay::testing::ReadFile(
        data.path() + "logs/" +
        quay::platform::DayLogFileName(quay::platform::LocalTime(quay::platform::LogClock::now())));
    EXPECT_NE(day.find("[ACCT] RefreshAll: FTP=1 SFTP=1 active_tab=FTP accounts"), std::string::npos);

    w->close();
    w.reset();
    quay::store::AppSettings().SetVaultPassword("");
    quay::platform::SetDataFolder(saved);
}
