// Stand-ins for the two windows: the same object names, kinds and layout as the real
// main window and account manager, so the skin and the texts can be checked on them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

namespace quay::ui::testing {

// Creates a W as a child of parent, which owns and deletes it, then names it and places it at x, y
// with size w by h. It returns the typed pointer for further set-up.
template <class W>
W* Put(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* c = new W(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(x, y, w, h);
    return c;
}

inline void FillServicePage(QWidget* page, const char* p, bool ftp) {
    // Names join kind, prefix and rest: ("btn", "Start") with the prefix FTP gives btnFTPStart.
    const QString s = QString::fromLatin1(p);
    auto name = [&](const char* kind, const char* rest) {
        return QString::fromLatin1(kind) + s + QString::fromLatin1(rest);
    };
    // Controls are made with an empty name and renamed here, since these names are built as
    // QString.
    auto put = [&](auto* c, const QString& n) { c->setObjectName(n); };
    put(Put<QLabel>(page, "", 16, 16, 60, 17), name("lbl", "Port"));
    put(Put<QLineEdit>(page, "", 84, 8, 37, 25), name("edt", "Port"));
    put(Put<QLabel>(page, "", 129, 16, 93, 17), name("lbl", "Root"));
    put(Put<QLineEdit>(page, "", 272, 12, 372, 25), name("edt", "Root"));
    put(Put<QPushButton>(page, "", 652, 12, 70, 25), name("btn", "Browse"));
    put(Put<QPushButton>(page, "", 16, 50, 90, 30), name("btn", "Start"));
    auto* stop = Put<QPushButton>(page, "", 116, 50, 90, 30);
    put(stop, name("btn", "Stop"));
    // The stop button starts disabled.
    stop->setEnabled(false);
    put(Put<QPushButton>(page, "", 216, 50, 110, 30), name("btn", "Accounts"));
    put(Put<QLabel>(page, "", 340, 57, 300, 17), name("lbl", "Status"));
    // The memo is named Memo plus the prefix. ftp picks the sizes, 537 x 485 for FTP and 553 x 461
    // for SFTP, and the connection list's x and height follow the same choice.
    put(Put<QPlainTextEdit>(page, "", 16, 92, ftp ? 537 : 553, ftp ? 485 : 461), QString::fromLatin1("Memo") + s);
    put(Put<QListWidget>(page, "", ftp ? 572 : 577, 92, 216, ftp ? 485 : 461), name("lb", "Connections"));
}

inline void FillSettingsPage(QWidget* page) {
    // The settings page uses fixed names, and the port edits start at 21 and 22.
    Put<QLabel>(page, "lblSetFTPPort", 45, 24, 113, 17)->setAlignment(Qt::AlignRight);
    Put<QLineEdit>(page, "edtSetFTPPort", 166, 16, 35, 25)->setText("21");
    Put<QLabel>(page, "lblSetSFTPPort", 232, 24, 108, 17)->setAlignment(Qt::AlignRight);
    Put<QLineEdit>(page, "edtSetSFTPPort", 348, 16, 39, 25)->setText("22");
    Put<QCheckBox>(page, "chkAutoStartBoot", 45, 49, 293, 20);
    Put<QCheckBox>(page, "chkAutoStartServices", 45, 66, 276, 20);
    Put<QPushButton>(page, "btnSaveSettings", 346, 91, 184, 25);
    Put<QLabel>(page, "lblSetVault", 37, 127, 139, 17);
    // The vault edit echoes as a password.
    Put<QLineEdit>(page, "edtSetVault", 184, 124, 305, 20)->setEchoMode(QLineEdit::Password);
    Put<QLabel>(page, "lblVaultHint", 37, 152, 443, 17);
    Put<QPushButton>(page, "btnChangeVault", 346, 189, 184, 25);
    Put<QLabel>(page, "lblLanguage", 37, 222, 80, 17);
    Put<QComboBox>(page, "cboLanguage", 125, 222, 200, 26);
    Put<QLabel>(page, "lblUpdateInfo", 40, 256, 300, 17);
    Put<QPushButton>(page, "btnCheckUpdate", 346, 252, 184, 25);
    // The e-mail hint starts hidden.
    Put<QLabel>(page, "lblEmailHint", 108, 281, 189, 17)->hide();
    auto* email = Put<QLineEdit>(page, "EditEmail", 40, 306, 449, 26);
    // Label2 is a child of the e-mail edit, not of the page, placed 20 px above the edit's top.
    Put<QLabel>(email, "Label2", 0, -20, 120, 17);
    Put<QLabel>(page, "lblFeedbackHint", 40, 339, 265, 17);
    Put<QPlainTextEdit>(page, "memFeedback", 40, 364, 449, 150);
    Put<QPushButton>(page, "btnSendFeedback", 304, 522, 177, 32)->setEnabled(false);
    Put<QLabel>(page, "lblCopyright", 55, 562, 385, 17);
    Put<QLabel>(page, "Label1", 0, 0, 100, 17);
}

// Main window: 856 x 664 with one tab control filling it.
inline QWidget* MakeMainWindow() {
    // The window has no parent, so the caller owns it.
    auto* window = new QWidget;
    window->setObjectName("Form2");
    window->resize(856, 664);
    auto* tabs = new QTabWidget(window);
    tabs->setObjectName("TabControl1");
    tabs->setGeometry(0, 0, 856, 664);
    const char* pages[] = {"TabFTP", "TabSFTP", "TabSetting"};
    // The settings tab starts with the Chinese settings caption, so an English relabelling has to
    // replace it.
    const char* captions[] = {"FTP (21)", "SFTP (22)", "设置"};
    for (int i = 0; i < 3; ++i) {
        auto* page = new QWidget;
        page->setObjectName(pages[i]);
        tabs->addTab(page, QString::fromUtf8(captions[i]));
    }
    // The FTP page gets the larger memo and the SFTP page the smaller one.
    FillServicePage(tabs->widget(0), "FTP", true);
    FillServicePage(tabs->widget(1), "SFTP", false);
    FillSettingsPage(tabs->widget(2));
    return window;
}

}  // namespace quay::ui::testing
