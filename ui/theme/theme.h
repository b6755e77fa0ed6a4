// The lavender skin of both windows: a drawn tab strip over the tab control, rounded
// plates behind buttons and fields, fixed text sizes and colours, painted combo faces.
// Drawn objects carry fixed object names, so skinning a window again reuses them.
#pragma once

#include <QColor>
#include <QLabel>
#include <QRect>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QListWidget;
class QCheckBox;
class QPainter;
class QTabWidget;

namespace quay::ui {

namespace theme {
// Colours (ARGB).
inline constexpr std::uint32_t kStripBackground = 0xFFEFE9F9;
inline constexpr std::uint32_t kSelectorInactive = 0xFFE4DAF5;
inline constexpr std::uint32_t kSelectorActive = 0xFFB9A2E8;
inline constexpr std::uint32_t kCaptionInactive = 0xFF6B5B8A;
inline constexpr std::uint32_t kCaptionActive = 0xFF3A2A5C;
inline constexpr std::uint32_t kTitleBar = 0xFF3A2A5C;
inline constexpr std::uint32_t kTitleBarColorRef = 0x005C2A3A;  // the same as a Windows RGB value
inline constexpr std::uint32_t kButtonFill = 0xFFE4DAF5;
inline constexpr std::uint32_t kButtonBorder = 0xFFB9A2E8;
inline constexpr std::uint32_t kButtonText = 0xFF3A2A5C;
inline constexpr std::uint32_t kFieldFill = 0xFFFBF9FE;
inline constexpr std::uint32_t kFieldBorder = 0xFFD2C6EE;
inline constexpr std::uint32_t kText = 0xFF2E2440;
inline constexpr std::uint32_t kComboFace = 0xFFEFE6FA;

// Sizes (logical pixels).
inline constexpr int kStripHeight = 40;
inline constexpr int kSelectorWidth = 140;
inline constexpr int kSelectorGap = 6;
inline constexpr int kSelectorTop = 4;
inline constexpr int kSelectorHeight = kStripHeight - 8;
inline constexpr int kButtonRadius = 6;
inline constexpr int kFieldRadius = 4;
inline constexpr int kPlateBorder = 1;
inline constexpr int kFontSize = 14;
inline constexpr int kCopyrightFontSize = 12;
inline constexpr int kItemHeight = 25;
inline constexpr int kComboFaceInset = 3;
inline constexpr int kComboTextInsetX = 6;
inline constexpr int kComboTextInsetY = 2;
inline constexpr int kComboArrowGap = 2;
inline constexpr int kMinFitFontSize = 10;  // smallest size a long caption is shrunk to

inline constexpr char kTabStripName[] = "ThemeTabStrip";
inline constexpr char kButtonPlatePrefix[] = "ThemeBtnPlate";
inline constexpr char kFieldPlatePrefix[] = "ThemeFieldPlate";

inline QColor Color(std::uint32_t argb) { return QColor::fromRgba(argb); }

// Face of a combo box inside `area`: shrunk by the inset, and ending the gap before the
// drop-down arrow when the arrow's left edge lies strictly inside it.
QRect ComboFaceRect(const QRect& area, std::optional<int> arrowLeft);
// Where the combo text goes: the area less the text insets, ending before the arrow.
QRect ComboTextRect(const QRect& area, std::optional<int> arrowLeft);
}  // namespace theme

// A rounded rectangle drawn behind a button or a field; it never takes the mouse.
class Plate : public QWidget {
    Q_OBJECT
public:
    Plate(QWidget* parent, const QString& name, int radius);
    void SetColors(const QColor& fill, const QColor& border);
    QColor Fill() const { return fill_; }
    QColor Border() const { return border_; }
    int Radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_, border_;
    int radius_;
};

// One rounded selector of the tab strip, tagged with the index of its tab.
class TabSelector : public QWidget {
    Q_OBJECT
public:
    TabSelector(QWidget* parent, int tabIndex);
    int Tag() const { return tag_; }
    void SetFill(const QColor& c);
    QColor Fill() const { return fill_; }

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int tag_;
    QColor fill_;
};

// The drawn tab strip that replaces the native tab headers of `TabCtrl`.
class TTabStrip : public QWidget {
    Q_OBJECT
public:
    TTabStrip(QWidget* parent, QTabWidget* tabs);

    QVector<TabSelector*> Selectors;
    QVector<QLabel*> Captions;
    QTabWidget* TabCtrl;

    // Recolours selectors and captions from the active tab.
    void Repaint();
    // Each caption takes the current text of its tab.
    void SyncCaptions();
    // Places the selectors left to right, each at least kSelectorWidth wide and wider
    // when its caption needs it: a tab caption is never cut off or shrunk.
    void LayoutSelectors();

public slots:
    void SelectorClick();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
};

// Class-level operations only; the skin keeps no state of its own.
class TTheme {
public:
    TTheme() = delete;

    static void ApplyTitleBar(QWidget* window);
    static void BuildTabStrip(QTabWidget* tabs);
    static void SkinButtons(QWidget* root);
    static void SkinButton(QAbstractButton* button);
    static void ButtonStyleLookup(QAbstractButton* button);
    static void SyncButton(QAbstractButton* button);
    static void RefreshButtons(QWidget* owner);
    static void SkinFieldPlate(QWidget* control);
    static void SkinEdit(QLineEdit* edit);
    static void SkinMemo(QWidget* memo);
    static void SkinLabel(QLabel* label);
    static void SkinCheckBox(QCheckBox* box);
    static void SkinListBox(QListWidget* list);
    static void SkinListBoxItems(QListWidget* list);
    static void SkinComboBox(QComboBox* combo);
    static void ComboEditStyleLookup(QWidget* control);
    static void ComboEditBgPaint(QWidget* control, QPainter& painter, const QRect& area);
    static void SkinControls(QWidget* parent);
    static void SkinAll(QWidget* window);
    // Shrinks the font of labels, buttons and check boxes whose caption is wider than
    // the control, down to kMinFitFontSize. Run after the texts change.
    static void FitTexts(QWidget* window);

    // Mirrors the fixed positions of the window's controls within their pages when the
    // application's layout direction is right to left, and undoes it otherwise.
    static void MirrorLayout(QWidget* window);

    // Tab strip of a window, when it has one.
    static TTabStrip* FindTabStrip(QWidget* window);
};

}  // namespace quay::ui
