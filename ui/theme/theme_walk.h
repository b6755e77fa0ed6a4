// Walking the controls of one window for the skin and the language texts.
#pragma once

#include <QPalette>
#include <QWidget>

namespace quay::ui {

// True for objects the skin drew itself (tab strip, plates); they are never skinned.
inline bool IsThemeObject(const QObject* o) { return o->objectName().startsWith(QLatin1String("Theme")); }

// Calls `fn` for every widget below `root`, depth first, without entering other
// windows (dialogs parented to a window) or the skin's own objects.
template <class Fn>
void ForEachControl(QWidget* root, Fn&& fn) {
    const QObjectList children = root->children();  // fn may add plates to it
    for (QObject* o : children) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || IsThemeObject(w)) continue;
        fn(w);
        ForEachControl(w, fn);
    }
}

// The control named `name` below `root` within the same window, or nullptr.
QWidget* FindControl(QWidget* root, const QString& name);

void SetFontPixelSize(QWidget* w, int size);

// Sets one colour of the widget's palette, only when it differs.
inline void SetPaletteColor(QWidget* w, QPalette::ColorRole role, QColor color) {
    QPalette pal = w->palette();
    if (pal.color(role) == color) return;
    pal.setColor(role, color);
    w->setPalette(pal);
}

// A caption that had to shrink to fit keeps its smaller size through later skinning.
inline constexpr char kFittedFontSize[] = "quayThemeFittedFontSize";
inline constexpr char kDesignedFontSize[] = "quayThemeDesignedFontSize";

// Sets the skin's `size` on a caption control, or the smaller size it was fitted to.
inline void SetCaptionFontSize(QWidget* w, int size) {
    w->setProperty(kDesignedFontSize, size);
    const QVariant fitted = w->property(kFittedFontSize);
    SetFontPixelSize(w, fitted.isValid() ? fitted.toInt() : size);
}

// The size the skin gave a caption control, 0 when it was not skinned.
inline int DesignedFontSize(const QWidget* w) { return w->property(kDesignedFontSize).toInt(); }

}  // namespace quay::ui
