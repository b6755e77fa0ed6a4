// The password dialog: fixed 360 x 156, centred, OK as default and Cancel on Esc.
#include "app/password_dialog.h"

#include <QGuiApplication>
#include <QScreen>

namespace quay::app {

TPasswordDialog::TPasswordDialog(QWidget* owner, const QString& caption, const QString& text) : QDialog(owner) {
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(caption);
    setFixedSize(360, 156);
    setModal(true);

    lblText = new QLabel(text, this);
    lblText->setObjectName(QStringLiteral("lblText"));
    lblText->setGeometry(16, 14, 328, 46);
    lblText->setWordWrap(true);
    lblText->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setGeometry(56, 68, 248, 26);
    edtPassword->setEchoMode(QLineEdit::Password);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(96, 106, 80, 30);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(184, 106, 80, 30);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);  // Esc rejects too

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    edtPassword->setFocus();
}

}  // namespace quay::app
