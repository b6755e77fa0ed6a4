// Captions longer than their control (a long translation, a wide system font) first
// take free room beside the control on its row, then a smaller font, never less than
// kMinFitFontSize: a caption is never cut off. Each fit starts again from the
// control's designed place, so a shorter language gets the designed layout back.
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

constexpr char kBaseGeometry[] = "quayThemeBaseGeometry";
constexpr int kFitGap = 4;  // kept free towards the neighbour or the parent's edge

QString Caption(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->wordWrap() || l->textFormat() == Qt::RichText
                                                        ? QString()
                                                        : l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}

// Width the caption needs at `size` pixels, with the control's own decoration.
int NeededWidth(QWidget* w, const QString& text, int size) {
    QFont f = w->font();
    f.setPixelSize(size);
    const int advance = QFontMetrics(f).horizontalAdvance(text);
    if (qobject_cast<QPushButton*>(w)) return advance + 12;
    if (qobject_cast<QCheckBox*>(w)) return advance + 26;  // indicator and its spacing
    auto* l = static_cast<QLabel*>(w);
    return advance + 2 * l->margin() + std::max(0, l->indent()) + 2;
}

bool GrowsLeft(QWidget* w) {
    auto* l = qobject_cast<QLabel*>(w);
    return l && (l->alignment() & Qt::AlignRight);
}

// Widest the control may become on its row without reaching a sibling or the edge.
QRect Room(QWidget* w, const QRect& base) {
    QWidget* parent = w->parentWidget();
    const bool left = GrowsLeft(w);
    int limit = left ? kFitGap : parent->width() - kFitGap;
    for (QObject* o : parent->children()) {
        auto* s = qobject_cast<QWidget*>(o);
        if (!s || s == w || s->isWindow() || IsThemeObject(s)) continue;
        const QRect r = s->property(kBaseGeometry).isValid()
                            ? s->property(kBaseGeometry).toRect()
                            : s->geometry();
        if (r.bottom() < base.top() || r.top() > base.bottom()) continue;  // another row
        if (left && r.right() < base.left()) limit = std::max(limit, r.right() + 1 + kFitGap);
        if (!left && r.left() > base.right()) limit = std::min(limit, r.left() - kFitGap);
    }
    QRect room = base;
    if (left)
        room.setLeft(std::min(base.left(), limit));
    else
        room.setRight(std::max(base.right(), limit - 1));
    return room;
}

void Fit(QWidget* w) {
    const QString text = Caption(w);
    const int baseSize = DesignedFontSize(w);
    if (baseSize <= 0) return;  // not skinned yet: its size is not ours to change
    if (!w->property(kBaseGeometry).isValid()) w->setProperty(kBaseGeometry, w->geometry());
    const QRect base = w->property(kBaseGeometry).toRect();

    QRect target = base;
    int size = baseSize;
    const int needed = NeededWidth(w, text, size);
    if (!text.isEmpty() && needed > base.width()) {
        const QRect room = Room(w, base);
        const int width = std::min(needed, room.width());
        if (GrowsLeft(w))
            target.setLeft(base.right() + 1 - width);
        else
            target.setWidth(width);
        while (size > kMinFitFontSize && NeededWidth(w, text, size) > target.width()) --size;
    }
    if (w->geometry() != target) w->setGeometry(target);
    w->setProperty(kFittedFontSize, size == baseSize ? QVariant() : QVariant(size));
    SetFontPixelSize(w, size);
}

}  // namespace

void TTheme::FitTexts(QWidget* window) {
    if (!window) return;
    ForEachControl(window, [](QWidget* w) {
        if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) ||
            qobject_cast<QCheckBox*>(w))
            Fit(w);
    });
    RefreshButtons(window);  // plates follow widened buttons
}

}  // namespace quay::ui
