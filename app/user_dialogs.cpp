// User-dialog routines of TForm2. With command-line arguments nothing may block an
// unattended start, so they write "[cli] " lines to the FTP log instead.
#include "app/main_window.h"
#include "app/password_dialog.h"

#include <QApplication>
#include <QMessageBox>

#include "ui/theme/message_box.h"

namespace quay::app {

void TForm2::NotifyUser(const QString& text) {
    if (IsCommandLineMode()) {
        // One log line: a line break would show as a stray character in the day file.
        LogFTP(QStringLiteral("[cli] ") + QString::fromStdString(OneLine(text.toStdString())));
        return;
    }
    ui::ShowMessageBox(this, QMessageBox::Information, QApplication::applicationName(), text, QMessageBox::Ok);
}

bool TForm2::AskYesNo(const QString& text) {
    if (IsCommandLineMode()) {
        LogFTP(QStringLiteral("[cli] confirm(auto-no): ") + text);
        return false;
    }
    return ui::ShowMessageBox(this, QMessageBox::Question, QApplication::applicationName(), text,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool TForm2::PromptPassword(const QString& caption, const QString& text, QString& value) {
    if (IsCommandLineMode()) return false;
    PasswordDialog dialog(this, caption, text);
    const bool ok = dialog.exec() == QDialog::Accepted;
    value = ok ? dialog.edtPassword->text() : QString();
    // Do not leave the secret in the edit's buffer longer than needed.
    dialog.edtPassword->clear();
    return ok && !value.trimmed().isEmpty();
}

}  // namespace quay::app
