// Captions longer than their control (a long translation, a wider system font than the
// layout was drawn for) get a smaller font, never below kMinFitFontSize, so a caption
// is never cut off and every control keeps its designed place. Each fit starts again
// from the skin's size, so a shorter language gets the full size back.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVariant>

#include <algorithm>

#include "ui/theme/theme.h"
#include "ui/theme/theme_walk.h"

namespace quay::ui {

using namespace theme;

namespace {

QString Caption(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->wordWrap() || l->textFormat() == Qt::RichText ? QString() : l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}

// Width the caption needs at `size` pixels, with the control's own decoration.
int NeededWidth(QWidget* w, const QString& text, int size) {
    QFont f = w->font();
    f.setPixelSize(size);
    const int advance = QFontMetrics(f).horizontalAdvance(text);
    if (qobject_cast<QPushButton*>(w)) return advance + 12;  // padding of the button skin
    if (qobject_cast<QCheckBox*>(w)) return advance + 26;    // indicator and its spacing
    auto* l = static_cast<QLabel*>(w);
    return advance + 2 * l->margin() + std::max(0, l->indent()) + 2;
}

void Fit(QWidget* w) {
    const int designed = DesignedFontSize(w);
    if (designed <= 0) return;  // not skinned yet: its size is not ours to change
    const QString text = Caption(w);
    int size = designed;
    while (size > kMinFitFontSize && NeededWidth(w, text, size) > w->width()) --size;
    w->setProperty(kFittedFontSize, size == designed ? QVariant() : QVariant(size));
    SetFontPixelSize(w, size);
}

}  // namespace

void TTheme::FitTexts(QWidget* window) {
    if (!window) return;
    ForEachControl(window, [](QWidget* w) {
        if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w)) Fit(w);
    });
}

}  // namespace quay::ui
