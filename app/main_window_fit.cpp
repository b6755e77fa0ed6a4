// TForm2's controls made room for the captions of the current language: a caption that
// is longer than its designed place widens its control and moves the rest of its row,
// so every caption keeps the skin's one font size. Where the captions fit, the designed
// positions stay. Long hints wrap onto a second line instead of being cut off.
#include "app/main_window.h"
#include "ui/theme/theme.h"

#include <algorithm>

namespace quay::app {

namespace {

constexpr int kPageWidth = 856;
constexpr int kMargin = 16;
constexpr int kLabelGap = 8;    // between a caption and its field
constexpr int kButtonGap = 10;  // between neighbouring buttons
// The room the skin keeps around a caption (as in fitting captions to their controls).
constexpr int kButtonPadding = 12;
constexpr int kCheckPadding = 26;
constexpr int kTwoLines = 36;

int TextWidth(QWidget* w, const QString& text) {
    QFont f = w->font();
    f.setPixelSize(ui::theme::kFontSize);
    return QFontMetrics(f).horizontalAdvance(text) + 2;
}

int Need(QLabel* l) { return TextWidth(l, l->text()); }
int Need(QAbstractButton* b, int padding) { return TextWidth(b, b->text()) + padding; }

// The designed one-line place while the text fits in it, else the same width on two lines.
void FitOrWrap(QLabel* l, QRect designed) {
    const bool wrap = Need(l) > designed.width();
    l->setWordWrap(wrap);
    l->setAlignment(Qt::AlignLeading | (wrap ? Qt::AlignTop : Qt::AlignVCenter));
    l->setGeometry(wrap ? QRect(designed.x(), designed.y() - 2, designed.width(), kTwoLines) : designed);
}

struct ServiceRow {
    QLabel* lblPort;
    QLineEdit* edtPort;
    QLabel* lblRoot;
    QLineEdit* edtRoot;
    QPushButton* btnBrowse;
    QPushButton* btnStart;
    QPushButton* btnStop;
    QPushButton* btnAccounts;
    QLabel* lblStatus;
};

void FitServiceTab(const ServiceRow& r) {
    const int portLabel = std::max(60, Need(r.lblPort));
    r.lblPort->setGeometry(16, 16, portLabel, 17);
    const int portX = std::max(84, 16 + portLabel + kLabelGap);
    r.edtPort->setGeometry(portX, 8, r.edtPort->width(), 25);
    const int rootLabelX = std::max(129, portX + r.edtPort->width() + kLabelGap);
    const int rootLabel = std::max(93, Need(r.lblRoot));
    r.lblRoot->setGeometry(rootLabelX, 16, rootLabel, 17);
    const int browse = std::max(70, Need(r.btnBrowse, kButtonPadding));
    r.btnBrowse->setGeometry(std::min(652, kPageWidth - kMargin - browse), 12, browse, 25);
    const int rootX = std::max(272, rootLabelX + rootLabel + kLabelGap);
    r.edtRoot->setGeometry(rootX, 12, r.btnBrowse->x() - kLabelGap - rootX, 25);

    int x = 16;
    for (auto [button, designed] :
         {std::pair{r.btnStart, 90}, std::pair{r.btnStop, 90}, std::pair{r.btnAccounts, 110}}) {
        const int w = std::max(designed, Need(button, kButtonPadding));
        button->setGeometry(x, 50, w, 30);
        x += w + kButtonGap;
    }
    const int statusX = std::max(340, x + 4);
    r.lblStatus->setGeometry(statusX, 57, std::min(300, kPageWidth - kMargin - statusX), 17);
}

}  // namespace

void TForm2::FitLayoutToTexts() {
    FitServiceTab({lblFTPPort, edtFTPPort, lblFTPRoot, edtFTPRoot, btnFTPBrowse, btnFTPStart, btnFTPStop,
                   btnFTPAccounts, lblFTPStatus});
    FitServiceTab({lblSFTPPort, edtSFTPPort, lblSFTPRoot, edtSFTPRoot, btnSFTPBrowse, btnSFTPStart, btnSFTPStop,
                   btnSFTPAccounts, lblSFTPStatus});

    // Port captions are right-aligned against their fields.
    const int ftpLabel = std::max(113, Need(lblSetFTPPort));
    lblSetFTPPort->setGeometry(std::max(8, 158 - ftpLabel), 24, ftpLabel, 17);
    const int sftpLabel = std::max(108, Need(lblSetSFTPPort));
    const int sftpLabelX = std::max(166 + edtSetFTPPort->width() + kLabelGap, 340 - sftpLabel);
    lblSetSFTPPort->setGeometry(sftpLabelX, 24, sftpLabel, 17);
    edtSetSFTPPort->setGeometry(std::max(348, sftpLabelX + sftpLabel + kLabelGap), 16, edtSetSFTPPort->width(), 25);
    chkAutoStartBoot->setGeometry(45, 49, std::max(293, Need(chkAutoStartBoot, kCheckPadding)), 20);
    chkAutoStartServices->setGeometry(45, 66, std::max(276, Need(chkAutoStartServices, kCheckPadding)), 20);

    // The three buttons of the right column share one width.
    int column = 184;
    for (QPushButton* b : {btnSaveSettings, btnChangeVault, btnCheckUpdate})
        column = std::max(column, Need(b, kButtonPadding));
    btnSaveSettings->setGeometry(346, 91, column, 25);
    btnChangeVault->setGeometry(346, 189, column, 25);
    btnCheckUpdate->setGeometry(346, 252, column, 25);

    const int vaultLabel = std::max(139, Need(lblSetVault));
    lblSetVault->setGeometry(37, 127, vaultLabel, 17);
    const int vaultX = std::max(184, 37 + vaultLabel + kLabelGap);
    edtSetVault->setGeometry(vaultX, 124, 489 - vaultX, 20);
    FitOrWrap(lblVaultHint, {37, 152, 443, 17});

    const int languageLabel = std::max(80, Need(lblLanguage));
    lblLanguage->setGeometry(37, 222, languageLabel, 17);
    cboLanguage->setGeometry(std::max(125, 37 + languageLabel + kLabelGap), 222, 200, 26);
    FitOrWrap(lblUpdateInfo, {40, 256, 300, 17});

    // The address: its caption above it, the hint (up to two lines) beside it.
    Label1->setGeometry(40, 287, std::max(100, Need(Label1)), 17);
    lblEmailHint->setWordWrap(true);
    lblEmailHint->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    lblEmailHint->setGeometry(497, 300, kPageWidth - kMargin - 497, kTwoLines + 2);
    // The message: its caption above it, followed by the hint of what to write.
    const int messageLabel = std::max(120, Need(Label2));
    Label2->setGeometry(40, 339, messageLabel, 17);
    const int hintX = 40 + messageLabel + kLabelGap;
    lblFeedbackHint->setGeometry(hintX, 339, 489 - hintX, 17);
    const int send = std::max(177, Need(btnSendFeedback, kButtonPadding));
    btnSendFeedback->setGeometry(481 - send, 522, send, 32);

    ui::TTheme::RefreshButtons(this);
    for (QWidget* field :
         std::initializer_list<QWidget*>{edtFTPPort, edtFTPRoot, edtSFTPPort, edtSFTPRoot, edtSetSFTPPort, edtSetVault})
        ui::TTheme::SkinFieldPlate(field);
}

}  // namespace quay::app
