// The Settings tab (saving, port refusals, the log-on entry) and the feedback form
// (button state, hints, refusals, the post to a local HTTPS server and a hung one),
// driven by typing and clicks on the real window.
#include "app/core/app_info.h"
#include "app/main_window.h"
#include "platform/autostart.h"
#include "platform/data_folder.h"
#include "store/app_settings.h"
#include "tests/app/app_test_env.h"
#include "tests/app/message_answerer.h"

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "https_test_server.h"

using quay::app::TForm2;
using quay::testing::MessageAnswerer;
namespace fb = quay::app::feedback;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Typed key by key; text beyond printable ASCII, which the key simulation cannot
// type, is put in as an input method would.
void Type(QWidget* field, const QString& text) {
    // Only one of the two casts succeeds for a given field, so only the matching clear and insert
    // run.
    auto* e = qobject_cast<QLineEdit*>(field);
    auto* m = qobject_cast<QPlainTextEdit*>(field);
    if (e) e->clear();
    if (m) m->clear();
    // Printable ASCII is 0x20 to 0x7E; anything else, such as Chinese text or a newline, takes the
    // insert path.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    // keyClicks types into the field cleared above; typing goes through the field's own input
    // checks, so a port field can refuse letters.
    if (ascii) return QTest::keyClicks(field, text);
    if (e) e->insert(text);
    if (m) m->insertPlainText(text);
}

struct SettingsTab : ::testing::Test {
    // Collects the text of each message box the window opens; declared before `w`, it exists while
    // the window is built and outlives it.
    MessageAnswerer answers;
    // Interactive, so that messages show as boxes; the master password is declined.
    std::unique_ptr<TForm2> w = quay::testing::InteractiveForm();

    // Each test starts on the Settings tab.
    void SetUp() override { w->TabControl1->setCurrentWidget(w->TabSetting); }
    void TearDown() override {
        w.reset();
        // The window goes first, then start-with-system is switched off so the setting does not
        // carry over to later tests.
        quay::store::AppSettings().SetAutoStartOnBoot(false);
    }
    // Clicks `button` and gives the text of the message box it opened.
    QString Click(QPushButton* button) {
        // The count taken now lets only a box opened by this click satisfy the wait.
        const qsizetype before = answers.texts.size();
        // The click is queued on the event loop because a message box blocks until answered; this
        // way the wait below is already running when the box opens.
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        EXPECT_TRUE(answers.WaitForMore(before)) << button->objectName().toStdString();
        return answers.Last();
    }
};

TEST_F(SettingsTab, SavedSettingsAreReadAgainAfterARestart) {
    // Spaces around the port are gone by the time the FTP tab shows it.
    Type(w->edtSetFTPPort, " 2121 ");
    Type(w->edtSetSFTPPort, "2022");
    w->chkAutoStartServices->setChecked(true);
    EXPECT_EQ(Click(w->btnSaveSettings), "Settings saved");
    EXPECT_EQ(w->edtFTPPort->text(), "2121");
    EXPECT_EQ(w->edtSFTPPort->text(), "2022");

    // A new window reads the saved values; start-with-system stays off, since that box was never
    // ticked.
    w = std::make_unique<TForm2>(QStringList{"--test"});
    EXPECT_EQ(w->edtSetFTPPort->text(), "2121");
    EXPECT_EQ(w->edtSetSFTPPort->text(), "2022");
    EXPECT_TRUE(w->chkAutoStartServices->isChecked());
    EXPECT_FALSE(w->chkAutoStartBoot->isChecked());

    // A port field takes no letters, and an empty one is no port: nothing is saved.
    w = quay::testing::InteractiveForm();
    Type(w->edtSetFTPPort, "abc");
    EXPECT_EQ(w->edtSetFTPPort->text(), "");
    w->chkAutoStartServices->setChecked(false);
    EXPECT_EQ(Click(w->btnSaveSettings), "Invalid FTP port (must be 1-65535)");
    EXPECT_EQ(quay::store::AppSettings().GetFTPPort(), 2121);
    EXPECT_TRUE(quay::store::AppSettings().GetAutoStartServices());
}

TEST_F(SettingsTab, PortsOutOfRangeAreRefusedAndNothingIsSaved) {
    quay::store::AppSettings().SetFTPPort(2121);
    quay::store::AppSettings().SetSFTPPort(2022);
    struct Case {
        const char* ftp;
        const char* sftp;
        const char* message;
    } cases[] = {
        {"0", "22", "Invalid FTP port (must be 1-65535)"},  {"70000", "22", "Invalid FTP port (must be 1-65535)"},
        {"0", "0", "Invalid FTP port (must be 1-65535)"},  // the FTP port is checked first
        {"21", "0", "Invalid SFTP port (must be 1-65535)"}, {"21", "65536", "Invalid SFTP port (must be 1-65535)"},
    };
    // Every case ticks auto-start; a refused save must not store it, so the stored flag stays
    // false throughout.
    for (const Case& c : cases) {
        Type(w->edtSetFTPPort, c.ftp);
        Type(w->edtSetSFTPPort, c.sftp);
        w->chkAutoStartServices->setChecked(true);
        EXPECT_EQ(Click(w->btnSaveSettings), c.message) << c.ftp << " " << c.sftp;
        EXPECT_EQ(quay::store::AppSettings().GetFTPPort(), 2121);
        EXPECT_EQ(quay::store::AppSettings().GetSFTPPort(), 2022);
        EXPECT_FALSE(quay::store::AppSettings().GetAutoStartServices());
    }
    // The two ends of the range, 65535 and 1, are accepted and stored.
    Type(w->edtSetFTPPort, "65535");
    Type(w->edtSetSFTPPort, "1");
    EXPECT_EQ(Click(w->btnSaveSettings), "Settings saved");
    EXPECT_EQ(quay::store::AppSettings().GetFTPPort(), 65535);
    EXPECT_EQ(quay::store::AppSettings().GetSFTPPort(), 1);
}

TEST_F(SettingsTab, StartWithTheSystemWritesAndRemovesTheLogOnEntry) {
    const std::string entry = quay::platform::AutostartEntryPath(quay::store::kBootEntryName);
    // Clicked 8 pixels from the left, over the box itself, so the click toggles it.
    QTest::mouseClick(w->chkAutoStartBoot, Qt::LeftButton, {}, QPoint(8, w->chkAutoStartBoot->height() / 2));
    ASSERT_TRUE(w->chkAutoStartBoot->isChecked());
    EXPECT_EQ(Click(w->btnSaveSettings), "Settings saved");
    ASSERT_TRUE(std::filesystem::exists(entry)) << entry;
    // The entry starts the window, which unlocks before it starts anything.
    EXPECT_NE(ReadWhole(entry).find("\"--login\""), std::string::npos);

    // A second click unticks the box, and saving removes the entry file.
    QTest::mouseClick(w->chkAutoStartBoot, Qt::LeftButton, {}, QPoint(8, w->chkAutoStartBoot->height() / 2));
    EXPECT_EQ(Click(w->btnSaveSettings), "Settings saved");
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(SettingsTab, SendButtonFollowsMessageAndAddress) {
    // 300 x's plus four words makes a long five-word message, so in the long cases only the
    // address decides.
    const QString longMessage = QString(300, QChar('x')) + " and more words here";
    struct Case {
        QString message;
        QString address;
        bool enabled;
    } cases[] = {
        {"", "bob@mail.de", false},
        {"   \n ", "bob@mail.de", false},
        {"Hello there", "", false},
        {longMessage, "bob@mailinator.com", false},  // a long message does not help a bad address
        {longMessage, "bob@mail", false},
        {longMessage, "bob@@mail.de", false},
        {"Hi", " bob@mail.de ", true},  // the word count is checked when sending
        {"这是一句话", "用户@mail.cn", true},
    };
    for (const Case& c : cases) {
        // The message goes in before the address; the button state is read after both.
        Type(w->memFeedback, c.message);
        Type(w->EditEmail, c.address);
        EXPECT_EQ(w->btnSendFeedback->isEnabled(), c.enabled)
            << c.message.left(20).toStdString() << " / " << c.address.toStdString();
    }
}

TEST_F(SettingsTab, AddressHintExplainsOnLeavingTheField) {
    w->show();
    QApplication::setActiveWindow(w.get());
    // Moves the focus into the address field and then out of it, processing events each time, so
    // the field's leave handling runs.
    auto leave = [this] {
        w->EditEmail->setFocus();
        QApplication::processEvents();
        w->memFeedback->setFocus();
        QApplication::processEvents();
    };
    Type(w->EditEmail, "not-an-address");
    leave();
    EXPECT_TRUE(w->lblEmailHint->isVisible());
    EXPECT_EQ(w->lblEmailHint->text(), "Please enter a valid email address.");
    Type(w->EditEmail, "bob@mail.de");
    leave();
    EXPECT_FALSE(w->lblEmailHint->isVisible());
    Type(w->EditEmail, "");
    leave();
    EXPECT_TRUE(w->lblEmailHint->isVisible());
    EXPECT_EQ(w->lblEmailHint->text(), "Your email (for reply)...");
    // While the message has the focus the timer keeps the button in step.
    EXPECT_TRUE(w->TimerFeedback->isActive());
}

TEST_F(SettingsTab, SendRefusesShortMessagesAndBadAddresses) {
    Type(w->EditEmail, "bob@mail.de");
    // No spaces, so the whole sentence counts as one word.
    Type(w->memFeedback, "这是一个很长的句子没有任何空格但只算一个词");
    EXPECT_EQ(Click(w->btnSendFeedback), "Please describe your enquiry in more detail (at least 5 words).");
    Type(w->memFeedback, "one two three four");
    EXPECT_EQ(Click(w->btnSendFeedback), "Please describe your enquiry in more detail (at least 5 words).");

    // Called directly: the button itself is disabled in these states.
    w->memFeedback->clear();
    const qsizetype before = answers.texts.size();
    // Queued as in Click, because the refusal arrives as a modal box.
    QTimer::singleShot(0, w.get(), [this] { w->btnSendFeedbackClick(); });
    ASSERT_TRUE(answers.WaitForMore(before));
    EXPECT_EQ(answers.Last(), "Please write your message first.");

    Type(w->memFeedback, "one two three four five");
    // This refused address gets its hint in the label rather than a box, so the direct call below
    // is not queued.
    w->EditEmail->setText("bob@test.com");
    w->btnSendFeedbackClick();
    // isVisibleTo the tab, since the window itself is not shown in this test.
    EXPECT_TRUE(w->lblEmailHint->isVisibleTo(w->TabSetting));
    EXPECT_EQ(w->lblEmailHint->text(), "Please enter an accurate email address - we reply to it.");
}

struct FeedbackSend : SettingsTab {
    // A local HTTPS server; the feedback address variable points the form at it.
    quay::update::testing::HttpsTestServer server;
    void SetUp() override {
        SettingsTab::SetUp();
        Type(w->memFeedback, "The server works well, thank you");
        // The address carries spaces, yet the post must send it trimmed.
        Type(w->EditEmail, " bob@mail.de ");
    }
    void TearDown() override {
        ::unsetenv(fb::kFeedbackAddressVariable);
        SettingsTab::TearDown();
    }
};

TEST_F(FeedbackSend, ServerReceivesTheFormAndTheFormEmpties) {
    ::setenv(fb::kFeedbackAddressVariable, server.Url(fb::kFeedbackPath).c_str(), 1);
    EXPECT_EQ(Click(w->btnSendFeedback), "Thanks! We will contact you shortly.");
    // The body is form-encoded: spaces as %20, "@" as %40, the comma as %2C, with the version from
    // GetAppVersion.
    EXPECT_EQ(ReadWhole(server.Root() + "/post-body"),
              "src=FTP%20server%20enquiry&ver=" + quay::app::GetAppVersion() +
                  "&email=bob%40mail.de&message=The%20server%20works%20well%2C%20thank%20you");
    EXPECT_TRUE(w->memFeedback->toPlainText().isEmpty());
    EXPECT_TRUE(w->EditEmail->text().isEmpty());
    EXPECT_EQ(w->lblEmailHint->text(), "Your email (for reply)...");
    EXPECT_FALSE(w->btnSendFeedback->isEnabled());
}

TEST_F(FeedbackSend, RefusedOrHungPostKeepsTheTextsAndTheWindowAnswers) {
    ::setenv(fb::kFeedbackAddressVariable, server.Url("/status/503").c_str(), 1);
    EXPECT_EQ(Click(w->btnSendFeedback), "Sorry, your message could not be sent. Please try again later.");
    EXPECT_TRUE(w->btnSendFeedback->isEnabled());

    ::setenv(fb::kFeedbackAddressVariable, server.Url("/hang").c_str(), 1);
    // A 1.5-second limit for the post to /hang, which never answers.
    w->SetFeedbackTimeLimit(1500);
    int ticks = 0;
    // A 50 ms timer counts ticks while the post waits; at least 10 over about 1.5 s show the event
    // loop kept running.
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
    heartbeat.start(50);
    const auto start = std::chrono::steady_clock::now();
    const QString message = Click(w->btnSendFeedback);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(message.startsWith("Sorry, your message could not be sent. Please try again later.\n"))
        << message.toStdString();
    // The fixed sentence with its newline is 63 characters, so more than 70 means the client's
    // error text was added.
    EXPECT_GT(message.size(), 70) << "the client's error text follows";
    // 1400 ms rather than 1500 leaves room for timer imprecision.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_GE(ticks, 10) << "the window kept processing events while the post hung";
    // A failed send keeps both texts exactly as typed, spaces included.
    EXPECT_EQ(w->memFeedback->toPlainText(), "The server works well, thank you");
    EXPECT_EQ(w->EditEmail->text(), " bob@mail.de ");
    EXPECT_TRUE(w->btnSendFeedback->isEnabled());
}

}  // namespace
