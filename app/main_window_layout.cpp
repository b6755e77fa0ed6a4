// The controls of TForm2 at their places. Texts are the English design-time texts; the
// language switch replaces them at start.
#include "app/main_window.h"

#include "platform/limits.h"

#include <QRect>
#include <QVBoxLayout>

namespace quay::app {

namespace {

// Port fields hold up to five digits plus the edit's frame and margins.
constexpr int kPortFieldWidth = 54;

// Place creates the control on `parent`, stores it through the caller's pointer reference, and
// names and places it. The text is set only for types that have setText and only when it is not
// empty, so QPlainTextEdit and QListWidget get no text.
template <class W>
W* Place(QWidget* parent, W*& field, const QString& name, QRect geometry, const QString& text = {}) {
    field = new W(parent);
    field->setObjectName(name);
    field->setGeometry(geometry);
    if constexpr (requires { field->setText(text); }) {
        if (!text.isEmpty()) field->setText(text);
    }
    return field;
}

// The FTP and SFTP tabs share one layout apart from the memo and list sizes.
struct ServiceTab {
    QLabel*& lblPort;
    QLineEdit*& edtPort;
    QLabel*& lblRoot;
    QLineEdit*& edtRoot;
    QPushButton*& btnBrowse;
    QPushButton*& btnStart;
    QPushButton*& btnStop;
    QPushButton*& btnAccounts;
    QLabel*& lblStatus;
    QPlainTextEdit*& memo;
    QListWidget*& list;
};

void BuildServiceTab(QWidget* page, const ServiceTab& t, const char* prefix, const char* port, QRect memo, QRect list) {
    const QString p = QString::fromLatin1(prefix);
    // Names are built as kind, prefix, what: for "lbl", "FTP", "Port" the result is "lblFTPPort".
    // The memo is "Memo" plus the prefix, for example "MemoFTP".
    auto n = [&p](const char* kind, const char* what) { return QLatin1String(kind) + p + QLatin1String(what); };
    Place(page, t.lblPort, n("lbl", "Port"), {16, 16, 60, 17}, QStringLiteral("Port"));
    // Wide enough for five digits, and still clear of the root folder label.
    Place(page, t.edtPort, n("edt", "Port"), {84, 8, kPortFieldWidth, 25}, QString::fromLatin1(port));
    Place(page, t.lblRoot, n("lbl", "Root"), {146, 16, 93, 17}, QStringLiteral("Root folder"));
    Place(page, t.edtRoot, n("edt", "Root"), {272, 12, 372, 25});
    Place(page, t.btnBrowse, n("btn", "Browse"), {652, 12, 70, 25}, QStringLiteral("Browse"));
    Place(page, t.btnStart, n("btn", "Start"), {16, 50, 90, 30}, QStringLiteral("Start"));
    Place(page, t.btnStop, n("btn", "Stop"), {116, 50, 90, 30}, QStringLiteral("Stop"));
    Place(page, t.btnAccounts, n("btn", "Accounts"), {216, 50, 110, 30}, QStringLiteral("Accounts"));
    Place(page, t.lblStatus, n("lbl", "Status"), {340, 57, 300, 17}, QStringLiteral("Not started"));
    Place(page, t.memo, QStringLiteral("Memo") + p, memo);
    Place(page, t.list, n("lb", "Connections"), list);
    // No service runs yet, so Stop starts disabled; a successful start turns it on and turns Start
    // off.
    t.btnStop->setEnabled(false);
    t.memo->setReadOnly(true);
    // The memo keeps the newest lines only; the day file keeps every line.
    t.memo->setMaximumBlockCount(limits::kLogMemoMaxLines);
}

}  // namespace

void TForm2::CreateControls() {
    setObjectName(QStringLiteral("Form2"));
    resize(856, 664);

    // The fixed geometry holds only until the layout below takes over sizing.
    TabControl1 = new QTabWidget(this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->setGeometry(0, 0, 856, 664);
    // The tab control fills the window and follows its size.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(TabControl1);
    TabControl1->setDocumentMode(true);
    // The pages are created without a parent; addTab reparents each one to the tab widget.
    for (auto [page, name, caption] :
         {std::tuple{&TabFTP, "TabFTP", "FTP (21)"}, std::tuple{&TabSFTP, "TabSFTP", "SFTP (22)"},
          std::tuple{&TabSetting, "TabSetting", "Settings"}}) {
        *page = new QWidget;
        (*page)->setObjectName(QLatin1String(name));
        TabControl1->addTab(*page, QString::fromUtf8(caption));
    }

    // The two tabs differ only in names, default port and the memo and list rectangles: FTP uses
    // 537×485 and 216×485, SFTP uses 553×461 and 216×461.
    BuildServiceTab(TabFTP,
                    {lblFTPPort, edtFTPPort, lblFTPRoot, edtFTPRoot, btnFTPBrowse, btnFTPStart, btnFTPStop,
                     btnFTPAccounts, lblFTPStatus, MemoFTP, lbFTPConnections},
                    "FTP", "21", {16, 92, 537, 485}, {572, 92, 216, 485});
    BuildServiceTab(TabSFTP,
                    {lblSFTPPort, edtSFTPPort, lblSFTPRoot, edtSFTPRoot, btnSFTPBrowse, btnSFTPStart, btnSFTPStop,
                     btnSFTPAccounts, lblSFTPStatus, MemoSFTP, lbSFTPConnections},
                    "SFTP", "22", {16, 92, 553, 461}, {577, 92, 216, 461});

    QWidget* s = TabSetting;
    Place(s, Label1, "Label1", {40, 287, 100, 17}, QStringLiteral("Your Email"));
    Place(s, lblSetFTPPort, "lblSetFTPPort", {45, 24, 113, 17}, QStringLiteral("FTP port"));
    Place(s, edtSetFTPPort, "edtSetFTPPort", {166, 16, kPortFieldWidth, 25}, QStringLiteral("21"));
    Place(s, lblSetSFTPPort, "lblSetSFTPPort", {232, 24, 108, 17}, QStringLiteral("SFTP port"));
    Place(s, edtSetSFTPPort, "edtSetSFTPPort", {348, 16, kPortFieldWidth, 25}, QStringLiteral("22"));
    // The right alignment makes each caption end beside its field; FitLayoutToTexts keeps this by
    // placing a caption of width w at 158 − w.
    lblSetFTPPort->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblSetSFTPPort->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Place(s, chkAutoStartBoot, "chkAutoStartBoot", {45, 49, 293, 20}, QStringLiteral("Start with Windows"));
    Place(s, chkAutoStartServices, "chkAutoStartServices", {45, 66, 276, 20},
          QStringLiteral("Start services when the program starts"));
    Place(s, btnSaveSettings, "btnSaveSettings", {346, 91, 184, 25}, QStringLiteral("Save settings"));
    Place(s, lblSetVault, "lblSetVault", {37, 127, 139, 17}, QStringLiteral("Master password"));
    Place(s, edtSetVault, "edtSetVault", {184, 124, 305, 20});
    edtSetVault->setEchoMode(QLineEdit::Password);
    edtSetVault->setPlaceholderText(QStringLiteral("Enter a new master password"));
    Place(s, lblVaultHint, "lblVaultHint", {37, 152, 443, 17},
          QStringLiteral("Restart the program for changes to take effect."));
    Place(s, btnChangeVault, "btnChangeVault", {346, 189, 184, 25}, QStringLiteral("Change master password"));
    // Under the vault's button, across the free right half of the language row.
    Place(s, chkVaultKeyring, "chkVaultKeyring", {346, 224, 494, 20},
          QStringLiteral("Remember the master password in the system keyring"));
    Place(s, lblLanguage, "lblLanguage", {37, 222, 80, 17}, QStringLiteral("Language"));
    Place(s, cboLanguage, "cboLanguage", {125, 222, 200, 26});
    Place(s, lblUpdateInfo, "lblUpdateInfo", {40, 256, 300, 17});
    Place(s, btnCheckUpdate, "btnCheckUpdate", {346, 252, 184, 25}, QStringLiteral("Check for updates"));
    // The hint starts hidden; the focus handlers for the address and the send handler show it.
    Place(s, lblEmailHint, "lblEmailHint", {497, 300, 343, 38}, QStringLiteral("Your email (for reply)..."));
    lblEmailHint->setVisible(false);
    Place(s, EditEmail, "EditEmail", {40, 306, 449, 26});
    Place(s, Label2, "Label2", {40, 339, 120, 17}, QStringLiteral("Your message:"));
    Place(s, lblFeedbackHint, "lblFeedbackHint", {168, 339, 321, 17}, QStringLiteral("Enquiry, suggestions, problems"));
    Place(s, memFeedback, "memFeedback", {40, 364, 449, 150});
    Place(s, btnSendFeedback, "btnSendFeedback", {304, 522, 177, 32}, QStringLiteral("Send feedback"));
    // The button starts off; it turns on only once UpdateFeedbackButton finds a message and a
    // valid address.
    btnSendFeedback->setEnabled(false);
    Place(s, lblCopyright, "lblCopyright", {55, 562, 385, 17});

    TimerFeedback = new QTimer(this);
    TimerFeedback->setObjectName(QStringLiteral("TimerFeedback"));
    // 400 ms is the interval of the button check that runs while the message has the focus.
    TimerFeedback->setInterval(400);

    // The window opens on the FTP tab.
    TabControl1->setCurrentWidget(TabFTP);
}

}  // namespace quay::app
