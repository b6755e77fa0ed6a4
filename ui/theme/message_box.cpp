// Message boxes labelled from the language table (OK, Cancel) and a small table of the
// words for Yes and No, which the language table does not hold.
#include "ui/theme/message_box.h"

#include <QApplication>
#include <QPushButton>

#include <array>

#include "ui/language.h"
#include "ui/theme/language_apply.h"

namespace quay::ui {

namespace {

constexpr int kOkKey = 115;
constexpr int kCancelKey = 116;

// In language order: en zh fr de es it pt ru ko ar nl pl cy.
constexpr std::array<const char*, kLanguageCount> kYes{"Yes", "是", "Oui", "Ja", "Sí",  "Sì", "Sim",
                                                       "Да",  "예", "نعم", "Ja", "Tak", "Ie"};
constexpr std::array<const char*, kLanguageCount> kNo{"No",  "否",     "Non", "Nein", "No",  "No", "Não",
                                                      "Нет", "아니요", "لا",  "Nee",  "Nie", "Na"};

}  // namespace

bool IsRightToLeft(int language) { return language == lgArabic; }

void ApplyLayoutDirection() {
    const Qt::LayoutDirection want = IsRightToLeft(CurrentLanguage()) ? Qt::RightToLeft : Qt::LeftToRight;
    if (QGuiApplication::layoutDirection() != want) QGuiApplication::setLayoutDirection(want);
}

QString Isolate(const QString& text) { return QString::fromStdString(IsolateText(text.toStdString())); }

QString StandardButtonText(QMessageBox::StandardButton button, int language) {
    if (language < 0 || language >= kLanguageCount) language = lgEnglish;
    auto text = [](std::string_view t) { return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())); };
    switch (button) {
        case QMessageBox::Ok: return text(LangText(kOkKey, language));
        case QMessageBox::Cancel: return text(LangText(kCancelKey, language));
        case QMessageBox::Yes: return QString::fromUtf8(kYes[language]);
        case QMessageBox::No: return QString::fromUtf8(kNo[language]);
        default: return {};
    }
}

void LocaliseButtons(QMessageBox& box) {
    for (QAbstractButton* b : box.buttons()) {
        const QString text = StandardButtonText(box.standardButton(b), CurrentLanguage());
        if (!text.isEmpty()) b->setText(text);
    }
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    LocaliseButtons(box);
    const int result = box.exec();
    // A box closed without a button (Esc with no Cancel) counts as its escape button.
    return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace quay::ui
