// The password dialog: 360 x 156 (taller when its text needs more lines), centred, OK
// as default and Cancel on Esc, in the window's skin.
#include "app/password_dialog.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "ui/theme/language_apply.h"
#include "ui/theme/theme.h"

namespace quay::app {

PasswordDialog::PasswordDialog(QWidget* owner, const QString& caption, const QString& text) : QDialog(owner) {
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

    btnOK = new QPushButton(ui::LangQText(115), this);  // "OK" in the current language
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(96, 106, 80, 30);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    btnCancel = new QPushButton(ui::LangQText(116), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(184, 106, 80, 30);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);  // Esc rejects too

    ui::TTheme::ApplyTitleBar(this);
    ui::TTheme::SkinButtons(this);
    ui::TTheme::SkinAll(this);
    FitText();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    edtPassword->setFocus();
}

// A text longer than the label's two lines makes the label, and the dialog below it,
// as much taller as it needs: nothing of the explanation is cut off.
void PasswordDialog::FitText() {
    constexpr int kDesignedTextHeight = 46;
    const int needed = lblText->heightForWidth(lblText->width());
    const int extra = std::max(0, needed - kDesignedTextHeight);
    if (extra == 0) return;
    lblText->resize(lblText->width(), kDesignedTextHeight + extra);
    for (QWidget* w :
         {static_cast<QWidget*>(edtPassword), static_cast<QWidget*>(btnOK), static_cast<QWidget*>(btnCancel)})
        w->move(w->x(), w->y() + extra);
    setFixedSize(width(), height() + extra);
    ui::TTheme::RefreshButtons(this);
    ui::TTheme::SkinFieldPlate(edtPassword);
}

}  // namespace quay::app
