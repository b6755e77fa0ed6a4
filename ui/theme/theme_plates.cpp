// Rounded plates behind buttons and fields, found again by name, and the button
// skin that keeps them in step with their buttons.
#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>

#include "ui/theme/theme.h"
#include "ui/theme/theme_walk.h"

namespace quay::ui {

using namespace theme;

namespace {

// Every state keeps the button itself see-through so the plate behind it shows. Hover and pressed
// only lay a rounded tint over it, and a disabled caption fades through its alpha alone.
const QString kButtonSheet = QStringLiteral(
    "QPushButton { background: transparent; border: none; color: #3a2a5c; padding: 0 4px; }"
    "QPushButton:hover { background: rgba(185, 162, 232, 70); border-radius: 6px; }"
    "QPushButton:pressed { background: rgba(185, 162, 232, 140); border-radius: 6px; }"
    "QPushButton:disabled { color: rgba(58, 42, 92, 110); }");

// The plate is a direct child of the control's parent, named prefix plus the control's name, so a
// lookup needs both. A control with no parent or no name has no plate, and two controls named
// alike under one parent would share one plate.
Plate* FindPlate(QWidget* control, const char* prefix) {
    QWidget* parent = control->parentWidget();
    if (!parent || control->objectName().isEmpty()) return nullptr;
    return parent->findChild<Plate*>(prefix + control->objectName(), Qt::FindDirectChildrenOnly);
}

// Creates the plate behind `control` unless its parent already owns it. Controls
// without a name get none: the name is what finds the plate again.
Plate* EnsurePlate(QWidget* control, const char* prefix, int radius, std::uint32_t fill, std::uint32_t border) {
    QWidget* parent = control->parentWidget();
    if (!parent || control->objectName().isEmpty()) return nullptr;
    // A second call returns the existing plate with its first colours and radius; SyncButton and
    // FollowControl bring it up to date.
    if (Plate* plate = FindPlate(control, prefix)) return plate;
    auto* plate = new Plate(parent, prefix + control->objectName(), radius);
    plate->SetColors(Color(fill), Color(border));
    plate->setGeometry(control->geometry());
    // The check is visibility relative to the parent, so a control in a window not yet shown still
    // gets a plate that appears with the window.
    plate->setVisible(control->isVisibleTo(parent));
    // The plate is a sibling of the control; lowering it to the bottom of the parent's stack
    // paints it behind the control and every other sibling.
    plate->lower();
    return plate;
}

// Plates follow their control's place and visibility (a hidden control leaves no plate).
void FollowControl(Plate* plate, QWidget* control) {
    // Each property is set only when it differs, so calling this on every refresh adds no moves or
    // repaints.
    if (plate->geometry() != control->geometry()) plate->setGeometry(control->geometry());
    const bool visible = control->isVisibleTo(control->parentWidget());
    if (plate->isVisibleTo(plate->parentWidget()) != visible) plate->setVisible(visible);
}

}  // namespace

void SetFontPixelSize(QWidget* w, int size) {
    QFont f = w->font();
    // Returning early when the size matches keeps setFont from triggering font-change handling and
    // a relayout.
    if (f.pixelSize() == size) return;
    f.setPixelSize(size);
    w->setFont(f);
}

Plate::Plate(QWidget* parent, const QString& name, int radius) : QWidget(parent), radius_(radius) {
    setObjectName(name);
    // Plates only draw; mouse events pass through them to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Plate::SetColors(const QColor& fill, const QColor& border) {
    if (fill_ == fill && border_ == border) return;
    fill_ = fill;
    border_ = border;
    update();
}

void Plate::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border_, kPlateBorder));
    p.setBrush(fill_);
    // The pen straddles the outline, so the rectangle is inset by half the pen width to keep the
    // whole border inside the widget: with a width of 2, a 100 by 30 plate draws from (1,1) to
    // (99,29).
    const qreal half = kPlateBorder / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius_, radius_);
}

void TTheme::SkinButton(QAbstractButton* button) {
    if (!button) return;
    // The plate has to exist before SyncButton runs, because SyncButton only looks plates up and
    // never creates one.
    EnsurePlate(button, kButtonPlatePrefix, kButtonRadius, kButtonFill, kButtonBorder);
    ButtonStyleLookup(button);
    SyncButton(button);
}

void TTheme::ButtonStyleLookup(QAbstractButton* button) {
    if (!button) return;
    if (button->styleSheet() != kButtonSheet) button->setStyleSheet(kButtonSheet);
    SetPaletteColor(button, QPalette::ButtonText, Color(kButtonText));
}

void TTheme::SyncButton(QAbstractButton* button) {
    if (!button) return;
    // A button that never went through SkinButton has no plate here and only gets its text colour
    // and caption size.
    if (Plate* plate = FindPlate(button, kButtonPlatePrefix)) {
        plate->SetColors(Color(kButtonFill), Color(kButtonBorder));
        FollowControl(plate, button);
    }
    SetPaletteColor(button, QPalette::ButtonText, Color(kButtonText));
    // A caption that was fitted smaller earlier keeps that smaller size here.
    SetCaptionFontSize(button, kFontSize);
}

void TTheme::SkinButtons(QWidget* root) {
    if (!root) return;
    ForEachControl(root, [](QWidget* w) {
        // Only push buttons are picked up; other QAbstractButton kinds, such as check boxes, are
        // left as they are.
        if (auto* b = qobject_cast<QPushButton*>(w)) SkinButton(b);
    });
}

void TTheme::RefreshButtons(QWidget* owner) {
    if (!owner) return;
    ForEachControl(owner, [](QWidget* w) {
        // Refreshing only updates existing plates; a push button added after SkinButtons gets no
        // plate until it is skinned.
        if (auto* b = qobject_cast<QPushButton*>(w)) SyncButton(b);
    });
}

void TTheme::SkinFieldPlate(QWidget* control) {
    if (!control) return;
    // Only the control's own frame goes transparent; children (a label inside an
    // edit, a memo's scroll bars) keep their look.
    const char* kind = qobject_cast<QLineEdit*>(control)        ? "QLineEdit"
                       : qobject_cast<QPlainTextEdit*>(control) ? "QPlainTextEdit"
                       : qobject_cast<QTextEdit*>(control)      ? "QTextEdit"
                       : qobject_cast<QListWidget*>(control)    ? "QListWidget"
                                                                : "QWidget";
    // Using the class name as the selector keeps the rule on the control itself, so for a line
    // edit "QLineEdit { ... }" does not match a label inside it.
    const QString sheet =
        QStringLiteral("%1 { background: transparent; border: none; padding: 0 4px; }").arg(QLatin1String(kind));
    // Comparing first avoids re-polishing the control when the same sheet is already set.
    if (control->styleSheet() != sheet) control->setStyleSheet(sheet);
    // A control without a name or parent still gets the transparent sheet but no plate.
    if (Plate* plate = EnsurePlate(control, kFieldPlatePrefix, kFieldRadius, kFieldFill, kFieldBorder))
        FollowControl(plate, control);
}

}  // namespace quay::ui
