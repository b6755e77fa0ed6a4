// Right-to-left windows: the controls of a window are placed at fixed positions, which
// Qt's layout direction does not mirror by itself, so they are mirrored here within
// their page. The left-to-right place is remembered so that switching back, or placing
// a control again in left-to-right terms, gives the designed layout.
#include <QGuiApplication>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVariant>

#include "ui/theme/theme.h"
#include "ui/theme/theme_walk.h"

namespace quay::ui {

namespace {

constexpr char kLtrGeometry[] = "quayLtrGeometry";
constexpr char kMirroredGeometry[] = "quayMirroredGeometry";

// Places the direct children of `container` (`width` wide) for the direction.
void MirrorChildren(QWidget* container, int width, bool rtl) {
    if (container->layout()) return;  // a layout mirrors itself
    const QObjectList children = container->children();
    for (QObject* o : children) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || qobject_cast<TTabStrip*>(w)) continue;
        const QVariant was = w->property(kMirroredGeometry);
        // Still where it was mirrored to: its designed place is the remembered one.
        const QRect ltr =
            was.isValid() && was.toRect() == w->geometry() ? w->property(kLtrGeometry).toRect() : w->geometry();
        if (rtl) {
            const QRect mirrored(width - ltr.x() - ltr.width(), ltr.y(), ltr.width(), ltr.height());
            w->setProperty(kLtrGeometry, ltr);
            w->setProperty(kMirroredGeometry, mirrored);
            if (w->geometry() != mirrored) w->setGeometry(mirrored);
        } else {
            w->setProperty(kLtrGeometry, QVariant());
            w->setProperty(kMirroredGeometry, QVariant());
            if (w->geometry() != ltr) w->setGeometry(ltr);
        }
    }
}

}  // namespace

void TTheme::MirrorLayout(QWidget* window) {
    if (!window) return;
    const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    MirrorChildren(window, window->width(), rtl);
    ForEachControl(window, [rtl](QWidget* w) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i) MirrorChildren(tabs->widget(i), tabs->width(), rtl);
    });
    if (TTabStrip* strip = FindTabStrip(window)) strip->LayoutSelectors();
}

}  // namespace quay::ui
