// The drawn tab strip: one rounded selector per tab above the tab control, whose
// native headers it hides.
#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "ui/theme/theme.h"

namespace quay::ui {

using namespace theme;

TabSelector::TabSelector(QWidget* parent, int tabIndex)
    : QWidget(parent), tag_(tabIndex), fill_(Color(kSelectorInactive)) {
    setCursor(Qt::PointingHandCursor);
}

void TabSelector::SetFill(const QColor& c) {
    // An unchanged colour causes no repaint.
    if (fill_ == c) return;
    fill_ = c;
    update();
}

void TabSelector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With no pen, only the rounded fill over the whole widget rectangle shows.
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(rect(), kButtonRadius, kButtonRadius);
}

void TabSelector::mouseReleaseEvent(QMouseEvent* e) {
    // A click counts only when the left button is released inside the selector, so pressing and
    // then dragging off it does nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit Clicked();
}

TTabStrip::TTabStrip(QWidget* parent, QTabWidget* tabs) : QWidget(parent), TabCtrl(tabs) {
    // FindTabStrip and BuildTabStrip recognise the strip by this object name.
    setObjectName(kTabStripName);
    // The background comes from paintEvent's own fill, not from a style sheet.
    setAttribute(Qt::WA_StyledBackground, false);
    parent->installEventFilter(this);  // keeps the strip as wide as its parent
}

void TTabStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Color(kStripBackground));
}

bool TTabStrip::eventFilter(QObject* watched, QEvent* e) {
    if (watched == parentWidget() && e->type() == QEvent::Resize) {
        resize(parentWidget()->width(), kStripHeight);
        LayoutSelectors();
    }
    // Returning false lets the parent handle its own resize as well; only the strip's width
    // follows, while its height stays kStripHeight.
    return false;
}

void TTabStrip::Repaint() {
    // With no tab control the active index is -1, so every selector shows as inactive; Selectors
    // and Captions are parallel, entry i of each belonging to tab i.
    const int active = TabCtrl ? TabCtrl->currentIndex() : -1;
    for (int i = 0; i < Selectors.size(); ++i) {
        const bool on = Selectors[i]->Tag() == active;
        Selectors[i]->SetFill(Color(on ? kSelectorActive : kSelectorInactive));
        QPalette pal = Captions[i]->palette();
        const QColor caption = Color(on ? kCaptionActive : kCaptionInactive);
        if (pal.color(QPalette::WindowText) != caption) {
            pal.setColor(QPalette::WindowText, caption);
            Captions[i]->setPalette(pal);
        }
    }
}

void TTabStrip::SyncCaptions() {
    if (!TabCtrl) return;
    // Copies only as far as the shorter of the captions and the tabs.
    for (int i = 0; i < Captions.size() && i < TabCtrl->count(); ++i)
        if (Captions[i]->text() != TabCtrl->tabText(i)) Captions[i]->setText(TabCtrl->tabText(i));
    LayoutSelectors();
}

void TTabStrip::LayoutSelectors() {
    constexpr int kCaptionPadding = 24;
    // Right to left, the first tab is the rightmost.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Example: captions needing 100 and 200 px give widths 140 and 224 (200 + 24); left to right
    // they sit at x 0 and 146, while in a 600-wide strip right to left they sit at 460 and 230.
    int x = 0;
    for (int i = 0; i < Selectors.size() && i < Captions.size(); ++i) {
        const QFontMetrics metrics(Captions[i]->font());
        const int width = std::max(kSelectorWidth, metrics.horizontalAdvance(Captions[i]->text()) + kCaptionPadding);
        const QRect place(rtl ? this->width() - x - width : x, kSelectorTop, width, kSelectorHeight);
        if (Selectors[i]->geometry() != place) Selectors[i]->setGeometry(place);
        if (Captions[i]->geometry() != QRect(0, 0, width, kSelectorHeight))
            Captions[i]->setGeometry(0, 0, width, kSelectorHeight);
        x += width + kSelectorGap;
    }
}

void TTabStrip::SelectorClick() {
    // sender() is the selector whose Clicked signal invoked this slot; a direct call has none and
    // returns.
    auto* selector = qobject_cast<TabSelector*>(sender());
    if (!selector || !TabCtrl) return;
    if (TabCtrl->currentIndex() != selector->Tag()) TabCtrl->setCurrentIndex(selector->Tag());
    // Also recolours when the tab was already current, which the currentChanged connection would
    // not do.
    Repaint();
}

TTabStrip* TTheme::FindTabStrip(QWidget* window) {
    if (!window) return nullptr;
    // Breadth first within this window only: a dialog parented to the window has a
    // strip of its own.
    QList<QWidget*> level{window};
    while (!level.isEmpty()) {
        QList<QWidget*> next;
        for (QWidget* w : level)
            for (QObject* o : w->children()) {
                auto* child = qobject_cast<QWidget*>(o);
                // Child windows are skipped, and a strip must also carry the fixed object name to
                // count.
                if (!child || child->isWindow()) continue;
                if (auto* strip = qobject_cast<TTabStrip*>(child);
                    strip && strip->objectName() == QLatin1String(kTabStripName))
                    return strip;
                next.push_back(child);
            }
        level = std::move(next);
    }
    return nullptr;
}

void TTheme::BuildTabStrip(QTabWidget* tabs) {
    if (!tabs) return;
    QWidget* parent = tabs->parentWidget();
    // One strip per parent: a second call finds the named strip among the direct children and
    // leaves everything as it is.
    if (!parent || parent->findChild<TTabStrip*>(kTabStripName, Qt::FindDirectChildrenOnly)) return;

    // The native headers are hidden; the strip stands in for them.
    tabs->tabBar()->hide();
    auto* strip = new TTabStrip(parent, tabs);
    strip->setGeometry(0, 0, parent->width(), kStripHeight);
    // The tab control keeps its place below the strip: through the parent's layout
    // when there is one, else by moving its own top edge.
    if (QLayout* layout = parent->layout()) {
        QMargins m = layout->contentsMargins();
        m.setTop(m.top() + kStripHeight);
        layout->setContentsMargins(m);
    } else {
        QRect g = tabs->geometry();
        g.setTop(g.top() + kStripHeight);
        tabs->setGeometry(g);
    }

    QFont font = strip->font();
    font.setPixelSize(kFontSize);
    int x = 0;
    for (int i = 0; i < tabs->count(); ++i) {
        auto* selector = new TabSelector(strip, i);
        // Initial placement at the minimum width; LayoutSelectors below widens selectors whose
        // captions need it.
        selector->setGeometry(x, kSelectorTop, kSelectorWidth, kSelectorHeight);
        QObject::connect(selector, &TabSelector::Clicked, strip, &TTabStrip::SelectorClick);
        auto* caption = new QLabel(tabs->tabText(i), selector);
        // The caption lets mouse events through, so a click on the text reaches the selector.
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        caption->setAlignment(Qt::AlignCenter);
        caption->setFont(font);
        caption->setGeometry(0, 0, kSelectorWidth, kSelectorHeight);
        QPalette pal = caption->palette();
        pal.setColor(QPalette::WindowText, Color(kCaptionInactive));
        caption->setPalette(pal);
        strip->Selectors.push_back(selector);
        strip->Captions.push_back(caption);
        x += kSelectorWidth + kSelectorGap;
    }
    strip->LayoutSelectors();
    // Switching tabs from code (or the keyboard) recolours the strip as a click does.
    QObject::connect(tabs, &QTabWidget::currentChanged, strip, &TTabStrip::Repaint);
    strip->Repaint();
    strip->show();
    // Raised so that the strip stays above its siblings in the parent, the tab control among them.
    strip->raise();
}

}  // namespace quay::ui
