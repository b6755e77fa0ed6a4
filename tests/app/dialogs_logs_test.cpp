// User dialogs (interactive and command-line mode), activity logs and the program entry.
#include "app/main_window.h"
#include "app/password_dialog.h"
#include "app/program_entry.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/limits.h"
#include "platform/single_instance.h"
#include "tests/app/app_test_env.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <array>
#include <future>
#include <thread>

using quay::app::TForm2;
using quay::testing::ProcessEventsUntil;
using quay::testing::ReadFile;

namespace {

// Builds the path of today's day file from whatever data folder is current at the call, so a test
// that switched folders reads the file in the switched one; the name comes from the local time of
// the call.
std::string TodayLog() {
    return ReadFile(quay::platform::DataFolder() + "logs/" +
                    quay::platform::DayLogFileName(quay::platform::LocalTime(quay::platform::LogClock::now())));
}

// Splitting with SkipEmptyParts means a cleared memo yields zero lines and a trailing newline adds
// no empty entry.
QStringList MemoLines(const QPlainTextEdit* memo) { return memo->toPlainText().split('\n', Qt::SkipEmptyParts); }

// Runs `act` on the modal widget that opens next (from inside its event loop).
template <class W, class Act>
void OnNextModal(Act act) {
    // Queued before the blocking call, this zero-delay timer fires from inside the dialog's own
    // event loop; if the active modal widget then is not a W, or there is none, `act` is skipped.
    QTimer::singleShot(0, [act] {
        if (auto* m = qobject_cast<W*>(QApplication::activeModalWidget())) act(m);
    });
}

}  // namespace

TEST(UserDialogs, CommandLineModeLogsInsteadOfShowing) {
    // The "--test" argument puts the window in command-line mode, where user dialogs become memo
    // and day-file lines tagged "[cli] ".
    TForm2 w({QStringLiteral("--test")});
    w.MemoFTP->clear();  // the start-up's own "[cli] " line is checked with the start-up
    w.NotifyUser(QStringLiteral("Settings saved"));
    // In command-line mode a yes/no question is answered "no" automatically and logged as
    // confirm(auto-no).
    EXPECT_FALSE(w.AskYesNo(QStringLiteral("Stop the service?")));
    QString value = QStringLiteral("untouched");
    EXPECT_FALSE(w.PromptPassword(QStringLiteral("Master password"), QStringLiteral("Enter it"), value));
    // No modal widget may have opened for any of the three calls.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    const QStringList lines = MemoLines(w.MemoFTP);
    // Exactly two lines: the notice and the confirmation; the declined password prompt adds none
    // to the memo.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" [cli] Settings saved"));
    EXPECT_TRUE(lines[1].endsWith(" [cli] confirm(auto-no): Stop the service?"));
    const std::string day = TodayLog();
    // Day-file lines carry the memo's tag in brackets and end with CR LF.
    EXPECT_NE(day.find("[FTP] [cli] Settings saved\r\n"), std::string::npos);
    EXPECT_NE(day.find("[FTP] [cli] confirm(auto-no): Stop the service?\r\n"), std::string::npos);
}

TEST(UserDialogs, InteractiveDialogsAnswerWithTheButtonPressed) {
    // A window whose start-up master-password dialog was declined, so later dialogs are really
    // shown.
    auto form = quay::testing::InteractiveForm();
    TForm2& w = *form;
    // Queued before AskYesNo so it clicks Yes inside the box's modal loop; AskYesNo then returns
    // true.
    OnNextModal<QMessageBox>([](QMessageBox* m) { m->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(w.AskYesNo(QStringLiteral("Stop?")));
    OnNextModal<QMessageBox>([](QMessageBox* m) { m->button(QMessageBox::No)->click(); });
    EXPECT_FALSE(w.AskYesNo(QStringLiteral("Stop?")));
    QString shown;
    OnNextModal<QMessageBox>([&shown](QMessageBox* m) {
        shown = m->text();
        m->button(QMessageBox::Ok)->click();
    });
    w.NotifyUser(QStringLiteral("Settings saved"));
    EXPECT_EQ(shown, "Settings saved");
    // In interactive mode the notice goes to a message box only, never to the memo.
    EXPECT_TRUE(w.MemoFTP->toPlainText().isEmpty());
}

TEST(UserDialogs, PasswordDialogLayoutAndAnswers) {
    auto form = quay::testing::InteractiveForm();
    TForm2& w = *form;
    struct Row {
        const char* typed;
        bool pressOK;
        bool want;
    };
    // Rows: padded text with OK is accepted and kept as typed, spaces included; only spaces with
    // OK is refused; Cancel refuses even with text.
    const std::array rows{Row{"  s3cret pw ", true, true}, Row{"   ", true, false}, Row{"s3cret", false, false}};
    for (const auto& [typed, pressOK, want] : rows) {
        // The init-captures copy the row's fields into the lambda, which runs later from the
        // dialog's loop.
        OnNextModal<quay::app::PasswordDialog>([&, typed = typed, pressOK = pressOK](quay::app::PasswordDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Unlock");
            // The dialog's fixed size and its controls' geometry are checked to the pixel.
            EXPECT_EQ(d->size(), QSize(360, 156));
            EXPECT_EQ(d->lblText->geometry(), QRect(16, 14, 328, 46));
            EXPECT_TRUE(d->lblText->wordWrap());
            EXPECT_EQ(d->edtPassword->geometry(), QRect(56, 68, 248, 26));
            EXPECT_EQ(d->edtPassword->echoMode(), QLineEdit::Password);
            EXPECT_EQ(d->focusWidget(), d->edtPassword);
            EXPECT_EQ(d->btnOK->geometry(), QRect(96, 106, 80, 30));
            EXPECT_TRUE(d->btnOK->isDefault());
            EXPECT_EQ(d->btnCancel->geometry(), QRect(184, 106, 80, 30));
            // The dialog is a child of the window that asked.
            EXPECT_EQ(d->parentWidget(), &w);
            d->edtPassword->setText(QString::fromLatin1(typed));
            (pressOK ? d->btnOK : d->btnCancel)->click();
        });
        QString value;
        EXPECT_EQ(w.PromptPassword(QStringLiteral("Unlock"), QStringLiteral("Enter the master password"), value), want)
            << typed;
        // The returned value is only checked when the dialog reported acceptance.
        if (want) {
            EXPECT_EQ(value, QString::fromLatin1(typed));
        }
    }
    // The dialog is gone after it closed.
    EXPECT_TRUE(w.findChildren<quay::app::PasswordDialog*>().isEmpty());
}

TEST(ActivityLog, UIThreadLinesAppearAtOnceInTheirMemoAndTheDayFile) {
    TForm2 w({QStringLiteral("--test")});
    w.MemoFTP->clear();
    w.MemoSFTP->clear();
    w.LogFTP(QStringLiteral("FTP up"));
    w.LogSFTP(QStringLiteral("user \"bob\"\r\n12:00:00 forged"));
    ASSERT_EQ(MemoLines(w.MemoFTP).size(), 1);
    ASSERT_EQ(MemoLines(w.MemoSFTP).size(), 1);
    const QString ftp = MemoLines(w.MemoFTP)[0], sftp = MemoLines(w.MemoSFTP)[0];
    // Memo lines are "HH:MM:SS " followed by the message.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d FTP up$")).match(ftp).hasMatch())
        << ftp.toStdString();
    EXPECT_TRUE(sftp.endsWith(" user \"bob\"??12:00:00 forged")) << sftp.toStdString();
    const std::string day = TodayLog();
    EXPECT_NE(day.find("[FTP] FTP up\r\n"), std::string::npos);
    EXPECT_NE(day.find("[SFTP] user \"bob\"??12:00:00 forged\r\n"), std::string::npos);
    // WriteLogFile is static and writes to the day file only, under the given tag.
    TForm2::WriteLogFile(QStringLiteral("ACCT"), QStringLiteral("account added"));
    EXPECT_NE(TodayLog().find("[ACCT] account added\r\n"), std::string::npos);
    EXPECT_EQ(MemoLines(w.MemoFTP).size(), 1);  // day file only

    // A data folder where "logs" cannot be made loses the file line, not the memo line.
    const std::string saved = quay::platform::DataFolder();
    // No "logs" folder can be created under /proc, so the day-file write fails while the memo line
    // is still added.
    quay::platform::SetDataFolder("/proc/quay-no-logs");
    w.LogFTP(QStringLiteral("still shown"));
    // Restored before the check so the folder change does not leak into later tests.
    quay::platform::SetDataFolder(saved);
    EXPECT_TRUE(w.MemoFTP->toPlainText().endsWith(" still shown"));
}

TEST(ActivityLog, OtherThreadsNeverWaitForTheUI) {
    TForm2 w({QStringLiteral("--test")});
    w.MemoFTP->clear();
    // The UI thread is busy waiting here; a log call that waited for it would time out.
    auto done = std::async(std::launch::async, [&] { w.LogFTP(QStringLiteral("from an engine thread")); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The memo line is still queued for the UI thread, while the day file already holds it.
    EXPECT_TRUE(w.MemoFTP->toPlainText().isEmpty());
    EXPECT_NE(TodayLog().find("[FTP] from an engine thread\r\n"), std::string::npos);
    // Processing events delivers the queued line to the memo.
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.MemoFTP->toPlainText().endsWith("from an engine thread"); }));
}

TEST(ActivityLog, ManyThreadsLoseNothingAndKeepTheirOrder) {
    TForm2 w({QStringLiteral("--test")});
    w.MemoSFTP->clear();  // only the threads' lines are counted
    // 8 threads × 200 lines = 1600 lines expected in the memo.
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) w.LogSFTP(QStringLiteral("t%1 n%2").arg(t).arg(i));
        });
    for (auto& th : threads) th.join();
    // Waits, within ProcessEventsUntil's limit of about two seconds, until all 1600 lines arrived.
    ASSERT_TRUE(ProcessEventsUntil([&] { return MemoLines(w.MemoSFTP).size() >= kThreads * kLines; }));
    const QStringList lines = MemoLines(w.MemoSFTP);
    EXPECT_EQ(lines.size(), kThreads * kLines);
    // next[t] is the index expected next from thread t; threads may interleave, but each thread's
    // indexes must run 0, 1, 2 … with none missing or repeated.
    std::array<int, kThreads> next{};
    for (const QString& line : lines) {
        const auto m = QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d t(\\d+) n(\\d+)$")).match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++) << "thread " << t;
    }
}

TEST(ActivityLog, MemoKeepsTheNewestLines) {
    TForm2 w({QStringLiteral("--test")});
    const int total = quay::limits::kLogMemoMaxLines + 25;
    for (int i = 0; i < total; ++i) w.LogFTP(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(w.MemoFTP->blockCount(), quay::limits::kLogMemoMaxLines);
    EXPECT_TRUE(w.MemoFTP->document()->firstBlock().text().endsWith(" line 25"));
    EXPECT_TRUE(w.MemoFTP->document()->lastBlock().text().endsWith(QStringLiteral(" line %1").arg(total - 1)));
}

TEST(ActivityLog, AFloodFromAnEngineThreadReachesTheMemoInBatches) {
    TForm2 w({QStringLiteral("--test")});
    w.MemoFTP->clear();
    // Each contentsChange signal counts as one edit of the memo's document.
    int appends = 0;
    QObject::connect(w.MemoFTP->document(), &QTextDocument::contentsChange, [&](int, int, int) { ++appends; });
    // Three times the memo's cap, all from one non-UI thread.
    const int total = 3 * quay::limits::kLogMemoMaxLines;
    std::thread([&] {
        for (int i = 0; i < total; ++i) w.LogFTP(QStringLiteral("flood %1").arg(i));
    }).join();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return w.MemoFTP->toPlainText().endsWith(QStringLiteral("flood %1").arg(total - 1)); }));
    // One append per batch, not one per line; the memo still holds exactly its newest lines.
    EXPECT_LT(appends, 50);
    EXPECT_EQ(w.MemoFTP->blockCount(), quay::limits::kLogMemoMaxLines);
    EXPECT_TRUE(w.MemoFTP->document()->firstBlock().text().endsWith(
        QStringLiteral(" flood %1").arg(total - quay::limits::kLogMemoMaxLines)));
}

TEST(ProgramEntry, SecondStartWithoutArgumentsShowsTheMessageOnly) {
    // The test holds the single-instance lock itself, so RunProgram sees another instance running.
    quay::platform::SingleInstanceLock first(quay::app::kSingleInstanceName);
    ASSERT_FALSE(first.AnotherInstanceRunning());
    QString shown;
    bool looped = false;
    // RunProgram takes the arguments and two callbacks, one that shows a message and one that runs
    // the event loop and returns its exit code.
    const int rc = quay::app::RunProgram({}, {[&](const QString& t) { shown = t; },
                                              [&] {
                                                  looped = true;
                                                  return 0;
                                              }});
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(looped);
    // The already-running message is one string, in Chinese and then English, on two lines.
    EXPECT_EQ(shown,
              QStringLiteral("Quay SFTP 服务器已在运行，本次启动已取消。\nQuay SFTP server is already running."));
    // The application name is set even when start-up stops at the message.
    EXPECT_EQ(QApplication::applicationName(), "FTP Server");

    // With an argument the check is skipped and the window runs its loop.
    bool windowShown = false;
    // With an argument the lock check is skipped, and the loop callback's 7 becomes RunProgram's
    // result.
    const int rc2 = quay::app::RunProgram({QStringLiteral("--test")},
                                          {[&](const QString& t) { shown = t; },
                                           [&] {
                                               // The window must already be visible when the loop
                                               // callback runs.
                                               for (QWidget* top : QApplication::topLevelWidgets())
                                                   windowShown |= qobject_cast<TForm2*>(top) && top->isVisible();
                                               return 7;
                                           }});
    EXPECT_EQ(rc2, 7);
    EXPECT_TRUE(windowShown);
}

TEST(ProgramEntry, FirstStartRunsAndAStartUpErrorEndsWithAReport) {
    // With no steps, the fallback answers the master-password dialog with Cancel.
    quay::testing::ModalAnswerer answerer;  // declines the master-password set-up
    bool looped = false;
    EXPECT_EQ(quay::app::RunProgram({}, {[](const QString&) { FAIL() << "no message expected"; },
                                         [&] {
                                             looped = true;
                                             return 0;
                                         }}),
              0);
    EXPECT_TRUE(looped);

    const std::string saved = quay::platform::DataFolder();
    // A data folder that cannot be made ends start-up with exit code 1 and a message naming that
    // folder, not with the loop callback's 0.
    quay::platform::SetDataFolder("/proc/quay-cannot-exist");
    QString shown;
    EXPECT_EQ(
        quay::app::RunProgram({QStringLiteral("--test")}, {[&](const QString& t) { shown = t; }, [] { return 0; }}), 1);
    EXPECT_TRUE(shown.contains("/proc/quay-cannot-exist")) << shown.toStdString();
    quay::platform::SetDataFolder(saved);
}
