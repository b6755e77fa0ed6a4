// Skinning of texts, fields, lists and combo boxes, and the walk over a window that
// applies each skin by the control's kind.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextEdit>

#include "ui/theme/theme.h"
#include "ui/theme/theme_walk.h"
#include "ui/theme/title_bar.h"

namespace quay::ui {

using namespace theme;

namespace {

// Rows of lists and combo pop-ups are a fixed height, whatever the font.
class ItemHeightDelegate : public QStyledItemDelegate {
public:
    explicit ItemHeightDelegate(QObject* parent) : QStyledItemDelegate(parent) {
        // The object name is for identification only; skinning detects an installed delegate by
        // its type.
        setObjectName(QStringLiteral("ThemeItemDelegate"));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Width comes from the base delegate; only the height is fixed to kItemHeight.
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(kItemHeight);
        return s;
    }
};

// Family back to the application's, size 14: what edits and memos show.
void SetDefaultFont(QWidget* w) {
    QFont f = QApplication::font();
    f.setPixelSize(kFontSize);
    // setFont is called only on a real change, so skinning a window again sends no font-change
    // events.
    if (w->font() != f) w->setFont(f);
}

bool IsMemo(QWidget* w) {
    // QPlainTextEdit and QTextEdit are separate classes, so both are tested.
    return qobject_cast<QPlainTextEdit*>(w) != nullptr || qobject_cast<QTextEdit*>(w) != nullptr;
}

}  // namespace

QWidget* FindControl(QWidget* root, const QString& name) {
    QWidget* found = nullptr;
    // An empty name returns null, so unnamed widgets can never match.
    if (!root || name.isEmpty()) return nullptr;
    ForEachControl(root, [&](QWidget* w) {
        // The walk cannot stop early; only the first match in ForEachControl's order is kept,
        // later ones with the same name are ignored.
        if (!found && w->objectName() == name) found = w;
    });
    return found;
}

void TTheme::ApplyTitleBar(QWidget* window) {
    if (!window) return;
    // The value is in Windows RGB byte order; on X11 and Wayland the call does nothing.
    SetWindowFrameColour(window, kTitleBarColorRef);
}

void TTheme::SkinEdit(QLineEdit* edit) {
    if (!edit) return;
    SetDefaultFont(edit);
    SetPaletteColor(edit, QPalette::Text, Color(kText));
    SkinFieldPlate(edit);
}

void TTheme::SkinMemo(QWidget* memo) {
    if (!memo) return;
    SetDefaultFont(memo);
    SetPaletteColor(memo, QPalette::Text, Color(kText));
    SkinFieldPlate(memo);
}

void TTheme::SkinLabel(QLabel* label) {
    if (!label) return;
    // lblCopyright, matched without regard to case, gets the smaller kCopyrightFontSize; every
    // other label gets kFontSize.
    const bool copyright = label->objectName().compare(QLatin1String("lblCopyright"), Qt::CaseInsensitive) == 0;
    SetCaptionFontSize(label, copyright ? kCopyrightFontSize : kFontSize);
    SetPaletteColor(label, QPalette::WindowText, Color(kText));
}

void TTheme::SkinCheckBox(QCheckBox* box) {
    if (!box) return;
    SetCaptionFontSize(box, kFontSize);
    SetPaletteColor(box, QPalette::WindowText, Color(kText));
}

void TTheme::SkinListBox(QListWidget* list) {
    if (!list) return;
    if (!list->alternatingRowColors()) list->setAlternatingRowColors(true);
    // The list sits on a field plate like the edits beside it; rows, the alternate
    // band and the selection take the skin's colours instead of the stock ones.
    SetPaletteColor(list, QPalette::Text, Color(kText));
    SetPaletteColor(list, QPalette::AlternateBase, Color(kStripBackground));
    SetPaletteColor(list, QPalette::Highlight, Color(kSelectorActive));
    SetPaletteColor(list, QPalette::HighlightedText, Color(kCaptionActive));
    SkinFieldPlate(list);
    SkinListBoxItems(list);
}

void TTheme::SkinListBoxItems(QListWidget* list) {
    if (!list) return;
    // The fixed-height delegate is installed only once and is parented to the list.
    if (!dynamic_cast<ItemHeightDelegate*>(list->itemDelegate())) list->setItemDelegate(new ItemHeightDelegate(list));
    // Sets the font only on items already in the list; the function is public so it can be called
    // again after the list is filled.
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        QFont f = item->font();
        if (f.pixelSize() != kFontSize) {
            f.setPixelSize(kFontSize);
            item->setFont(f);
        }
    }
}

void TTheme::SkinComboBox(QComboBox* combo) {
    if (!combo) return;
    if (!dynamic_cast<ItemHeightDelegate*>(combo->itemDelegate()))
        combo->setItemDelegate(new ItemHeightDelegate(combo));
    QFont itemFont = combo->font();
    itemFont.setPixelSize(kFontSize);
    for (int i = 0; i < combo->count(); ++i) {
        // Each item carries its own font and colour roles, so the rows of the pop-up follow the
        // skin.
        combo->setItemData(i, itemFont, Qt::FontRole);
        combo->setItemData(i, QBrush(Color(kText)), Qt::ForegroundRole);
    }
    SetFontPixelSize(combo, kFontSize);
    // The drop-down list in the colours of the fields and the tab selectors.
    if (QWidget* view = combo->view()) {
        SetPaletteColor(view, QPalette::Base, Color(kFieldFill));
        SetPaletteColor(view, QPalette::Text, Color(kText));
        SetPaletteColor(view, QPalette::Highlight, Color(kSelectorActive));
        SetPaletteColor(view, QPalette::HighlightedText, Color(kCaptionActive));
    }
    ComboEditStyleLookup(combo);
}

void TTheme::SkinControls(QWidget* parent) {
    if (!parent) return;
    // A copy: skinning adds plates to the very list being walked.
    const QObjectList children = parent->children();
    // Checks run in order: QCheckBox is not a QPushButton, so it reaches its own branch.
    for (QObject* o : children) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || IsThemeObject(w)) continue;
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            // Only the pages are skinned, not the tab widget's internal stack and tab bar.
            for (int i = 0; i < tabs->count(); ++i) SkinControls(tabs->widget(i));
            continue;
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            SkinButton(b);
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            SkinCheckBox(c);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            SkinEdit(e);
        } else if (IsMemo(w)) {
            SkinMemo(w);
        } else if (auto* l = qobject_cast<QListWidget*>(w)) {
            SkinListBox(l);
        } else if (auto* lbl = qobject_cast<QLabel*>(w)) {
            SkinLabel(lbl);
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            // The combo paints its own face, inner edit included.
            SkinComboBox(cb);
            continue;
        }
        // After the control itself, its children are skinned too, so controls inside group boxes
        // and frames are reached; combo boxes skip this step.
        SkinControls(w);
    }
}

void TTheme::SkinAll(QWidget* window) {
    if (!window) return;
    const QObjectList children = window->children();
    for (QObject* o : children) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || IsThemeObject(w)) continue;
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                QWidget* page = tabs->widget(i);
                SkinControls(page);
                const QObjectList controls = page->children();
                for (QObject* c : controls)
                    if (auto* cw = qobject_cast<QWidget*>(c); cw && !cw->isWindow()) SkinControls(cw);
            }
        } else {
            // Controls outside tab pages are skinned through SkinControls of their container.
            SkinControls(w);
        }
    }
}

}  // namespace quay::ui
