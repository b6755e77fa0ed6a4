// The small modal dialog that asks for a password (used by TForm2::PromptPassword).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quay::app {

class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    PasswordDialog(QWidget* owner, const QString& caption, const QString& text);

    QLabel* lblText = nullptr;
    QLineEdit* edtPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void FitText();
};

}  // namespace quay::app
