// Combo boxes paint their own face: a rounded field frame, a flat lavender face up to
// the arrow, the selected text in the theme's text colour and a drawn arrow, so the
// box matches the edits and buttons around it.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPolygonF>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <exception>

#include "ui/theme/theme.h"

namespace quay::ui {

using namespace theme;

namespace {

constexpr char kPainterName[] = "ThemeComboPaint";

void FillComboOption(const QComboBox* combo, QStyleOptionComboBox* opt) {
    opt->initFrom(combo);
    opt->editable = combo->isEditable();
    opt->frame = combo->hasFrame();
    opt->subControls = QStyle::SC_All;
}

std::optional<int> ArrowLeft(QWidget* control) {
    auto* combo = qobject_cast<QComboBox*>(control);
    if (!combo) return std::nullopt;
    QStyleOptionComboBox opt;
    FillComboOption(combo, &opt);
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, combo);
    if (arrow.width() <= 0) return std::nullopt;
    return arrow.left();
}

bool StrictlyInside(int x, const QRect& r) { return x > r.left() && x < r.left() + r.width(); }

// A small downward chevron in the middle of the style's arrow area.
void DrawArrow(QComboBox* combo, QPainter& painter) {
    QStyleOptionComboBox opt;
    FillComboOption(combo, &opt);
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, combo);
    // Too narrow for an arrow beside the face: the face fills the box alone.
    if (arrow.width() <= 0 || !StrictlyInside(arrow.left(), theme::ComboFaceRect(combo->rect(), std::nullopt))) return;
    const QPointF c = QRectF(arrow).center();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Color(kButtonText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)}));
    painter.restore();
}

// Paints a combo box in place of its stock painting; re-installs itself when the
// combo's style changes.
class ComboPainter : public QObject {
public:
    explicit ComboPainter(QComboBox* combo) : QObject(combo) { setObjectName(kPainterName); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (!combo) return false;
        if (e->type() == QEvent::StyleChange) TTheme::ComboEditStyleLookup(combo);
        if (e->type() != QEvent::Paint) return false;
        QPainter painter(combo);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Color(kFieldBorder), kPlateBorder));
        painter.setBrush(Color(kFieldFill));
        const QRectF frame = QRectF(combo->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(frame, kFieldRadius, kFieldRadius);
        TTheme::ComboEditBgPaint(combo, painter, combo->rect());
        DrawArrow(combo, painter);
        return true;
    }
};

}  // namespace

QRect theme::ComboFaceRect(const QRect& area, std::optional<int> arrowLeft) {
    QRect face = area.adjusted(kComboFaceInset, kComboFaceInset, -kComboFaceInset, -kComboFaceInset);
    if (arrowLeft && StrictlyInside(*arrowLeft, face))
        face.setRight(*arrowLeft - kComboArrowGap - 1);  // ends kComboArrowGap before it
    return face;
}

QRect theme::ComboTextRect(const QRect& area, std::optional<int> arrowLeft) {
    QRect text = area.adjusted(kComboTextInsetX, kComboTextInsetY, -kComboTextInsetX, -kComboTextInsetY);
    if (arrowLeft && StrictlyInside(*arrowLeft, text)) text.setRight(*arrowLeft - kComboArrowGap - 1);
    return text;
}

void TTheme::ComboEditStyleLookup(QWidget* control) {
    auto* combo = qobject_cast<QComboBox*>(control);
    if (!combo) return;
    auto* painter = combo->findChild<ComboPainter*>(kPainterName, Qt::FindDirectChildrenOnly);
    if (!painter) painter = new ComboPainter(combo);
    combo->installEventFilter(painter);  // installing again only moves it to the front
    combo->update();
}

void TTheme::ComboEditBgPaint(QWidget* control, QPainter& painter, const QRect& area) {
    if (!control) return;
    try {
        const std::optional<int> arrow = ArrowLeft(control);
        painter.save();
        painter.setOpacity(control->windowOpacity());
        painter.fillRect(ComboFaceRect(area, arrow), Color(kComboFace));
        painter.restore();

        QString text;
        if (auto* combo = qobject_cast<QComboBox*>(control))
            text = combo->currentIndex() >= 0 ? combo->itemText(combo->currentIndex()) : QString();
        else if (auto* edit = qobject_cast<QLineEdit*>(control)) text = edit->text();
        if (text.isEmpty()) return;

        const QRect box = ComboTextRect(area, arrow);
        QFont font = QApplication::font();
        font.setPixelSize(kFontSize);
        painter.save();
        painter.setFont(font);
        painter.setPen(Color(kText));
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width());
        painter.drawText(box, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        painter.restore();
    } catch (const std::exception&) {
        // A paint handler must not throw into the event loop: show a plain face instead.
        painter.fillRect(area, Color(kComboFace));
    }
}

}  // namespace quay::ui
