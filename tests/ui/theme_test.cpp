// The skin on a stand-in of the main window: the tab strip, plates found again by
// name, text sizes, item heights, button plates following their buttons, combo faces.
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTabBar>
#include <QTest>

#include <array>
#include <memory>

#include "tests/ui/qt_app.h"
#include "tests/ui/test_windows.h"

namespace quay::ui {
namespace {

using namespace theme;

// Registers the Qt application environment with gtest once for the whole test program; the
// constant exists only so the registration runs during static initialisation.
[[maybe_unused]] ::testing::Environment* const g_qt =
    ::testing::AddGlobalTestEnvironment(new testing::QtAppEnvironment);

class ThemeTest : public ::testing::Test {
protected:
    // testing::App() comes first because Qt widgets can only be built once an application object
    // exists.
    void SetUp() override {
        testing::App();
        window.reset(testing::MakeMainWindow());
        // findChild searches the whole tree by object name; the tests rely on the window having a
        // tab control named TabControl1.
        tabs = window->findChild<QTabWidget*>("TabControl1");
    }

    // Runs the four skinning calls in one fixed order: title bar, tab strip, button plates, then
    // the general pass; tests call it more than once to prove repeats add nothing.
    void SkinLikeTheWindowDoes() {
        TTheme::ApplyTitleBar(window.get());
        TTheme::BuildTabStrip(tabs);
        TTheme::SkinButtons(window.get());
        TTheme::SkinAll(window.get());
    }

    // Counts children of type T anywhere under the window whose object name starts with prefix;
    // for example, three plates named with the button prefix beside one field plate give 3 for the
    // button prefix.
    template <class T>
    int CountNamed(const QString& prefix) {
        int n = 0;
        for (auto* o : window->findChildren<T*>())
            if (o->objectName().startsWith(prefix)) ++n;
        return n;
    }

    std::unique_ptr<QWidget> window;
    QTabWidget* tabs = nullptr;
};

// Skinning twice plus an extra SkinAll must still leave one strip and exactly one plate per push
// button and per field, so each skin call has to find its earlier work by name instead of adding
// more.
TEST_F(ThemeTest, SkinningTwiceCreatesNothingTwice) {
    SkinLikeTheWindowDoes();
    SkinLikeTheWindowDoes();
    TTheme::SkinAll(window.get());

    EXPECT_EQ(window->findChildren<TTabStrip*>().size(), 1);
    const int buttons = static_cast<int>(window->findChildren<QPushButton*>().size());
    // The plate count below is compared with this live count of twelve buttons, not with a
    // separate constant.
    EXPECT_EQ(buttons, 12);
    EXPECT_EQ(CountNamed<Plate>(kButtonPlatePrefix), buttons);
    // Edits (4 per service tab less none, plus 5 on settings), memos (2 + 1) and lists.
    const int fields =
        static_cast<int>(window->findChildren<QLineEdit*>().size() + window->findChildren<QPlainTextEdit*>().size() +
                         window->findChildren<QListWidget*>().size());
    // Fields are the sum of line edits, plain-text memos and list widgets, each of which must
    // carry exactly one field plate.
    EXPECT_EQ(CountNamed<Plate>(kFieldPlatePrefix), fields);
    for (auto* b : window->findChildren<QPushButton*>()) {
        // The plate is searched only among the button's direct siblings, by the button prefix plus
        // the button's object name, so each plate has to sit in the button's own parent.
        auto* plate =
            b->parentWidget()->findChild<Plate*>(kButtonPlatePrefix + b->objectName(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(plate, nullptr) << b->objectName().toStdString();
        EXPECT_EQ(plate->geometry(), b->geometry());
        EXPECT_EQ(plate->Fill(), Color(kButtonFill));
        EXPECT_EQ(plate->Border(), Color(kButtonBorder));
        EXPECT_EQ(plate->Radius(), kButtonRadius);
        // The plate lets mouse events pass, so it never takes the clicks aimed at its button.
        EXPECT_TRUE(plate->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Behind the button: earlier in the parent's stacking order.
        const auto siblings = b->parentWidget()->children();
        // children() lists siblings in stacking order, so a lower index means the plate is drawn
        // underneath the button.
        EXPECT_LT(siblings.indexOf(plate), siblings.indexOf(b));
    }
    auto* memo = window->findChild<QPlainTextEdit*>("MemoFTP");
    // The field plate's name is the field prefix followed by the memo's object name, spelled out
    // in full here.
    auto* memoPlate = memo->parentWidget()->findChild<Plate*>("ThemeFieldPlateMemoFTP");
    ASSERT_NE(memoPlate, nullptr);
    EXPECT_EQ(memoPlate->Radius(), kFieldRadius);
    EXPECT_EQ(memoPlate->Fill(), Color(kFieldFill));
    EXPECT_EQ(memoPlate->Border(), Color(kFieldBorder));
}

TEST_F(ThemeTest, TabStripReplacesTheHeadersAndSwitchesTabs) {
    SkinLikeTheWindowDoes();
    TTabStrip* strip = TTheme::FindTabStrip(window.get());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->parentWidget(), window.get());
    EXPECT_EQ(strip->geometry(), QRect(0, 0, 856, kStripHeight));
    // The original headers are hidden, and the tab control moves down by the strip height so the
    // strip never covers a page.
    EXPECT_FALSE(tabs->tabBar()->isVisibleTo(tabs));
    EXPECT_EQ(tabs->geometry().top(), kStripHeight);
    ASSERT_EQ(strip->Selectors.size(), 3);
    // Selectors are 140 wide with a 6-pixel gap, so their left edges step by 146: 0, 146, 292.
    const std::array<int, 3> lefts{0, 146, 292};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(strip->Selectors[i]->geometry(), QRect(lefts[i], 4, 140, 32));
        // Each selector's tag equals the index of the tab it stands for.
        EXPECT_EQ(strip->Selectors[i]->Tag(), i);
        EXPECT_EQ(strip->Captions[i]->text(), tabs->tabText(i));
        EXPECT_EQ(strip->Captions[i]->font().pixelSize(), kFontSize);
        // Captions let clicks pass through to the selector underneath them.
        EXPECT_TRUE(strip->Captions[i]->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    // Checks that only the active index has the active fill and caption colour, while every other
    // selector shows the inactive pair.
    auto expectActive = [&](int active) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(strip->Selectors[i]->Fill(), Color(i == active ? kSelectorActive : kSelectorInactive));
            EXPECT_EQ(strip->Captions[i]->palette().color(QPalette::WindowText),
                      Color(i == active ? kCaptionActive : kCaptionInactive));
        }
    };
    expectActive(0);
    window->show();
    // A real click on the third selector must make tab 2 current and recolour the strip.
    QTest::mouseClick(strip->Selectors[2], Qt::LeftButton);
    EXPECT_EQ(tabs->currentIndex(), 2);
    expectActive(2);
    tabs->setCurrentIndex(1);  // a switch from code recolours too
    expectActive(1);

    // The strip has to follow a window resize to the new width of 1000 without another skin call.
    window->resize(1000, 664);
    EXPECT_EQ(strip->width(), 1000);
}

// A tab control without a parent keeps its own headers and gets no strip; a null control must also
// be accepted without effect.
TEST(ThemeTabStrip, TabControlWithoutParentKeepsItsHeaders) {
    testing::App();
    QTabWidget orphan;
    orphan.addTab(new QWidget, "a");
    TTheme::BuildTabStrip(&orphan);
    TTheme::BuildTabStrip(nullptr);
    EXPECT_TRUE(orphan.tabBar()->isVisibleTo(&orphan));
    EXPECT_EQ(orphan.findChild<TTabStrip*>(), nullptr);
}

TEST_F(ThemeTest, RefreshButtonsMovesPlatesWithTheirButtons) {
    SkinLikeTheWindowDoes();
    auto* start = window->findChild<QPushButton*>("btnFTPStart");
    auto* plate = start->parentWidget()->findChild<Plate*>("ThemeBtnPlatebtnFTPStart");
    ASSERT_NE(plate, nullptr);
    start->setGeometry(30, 60, 120, 40);
    EXPECT_NE(plate->geometry(), start->geometry());  // nothing follows by itself
    // Only RefreshButtons copies the button's new geometry onto its plate.
    TTheme::RefreshButtons(window.get());
    EXPECT_EQ(plate->geometry(), QRect(30, 60, 120, 40));

    // A hidden button must hide its plate on the next refresh; isVisibleTo is used because the
    // window itself is never shown here.
    start->hide();
    TTheme::RefreshButtons(window.get());
    EXPECT_FALSE(plate->isVisibleTo(start->parentWidget()));
}

TEST_F(ThemeTest, TextSizesColoursAndItemHeights) {
    SkinLikeTheWindowDoes();
    const std::array<std::pair<const char*, int>, 5> sizes{{
        {"lblCopyright", kCopyrightFontSize},
        {"lblFTPStatus", kFontSize},
        {"lblVaultHint", kFontSize},
        {"Label2", kFontSize},  // a label inside an edit
        {"chkAutoStartBoot", kFontSize},
    }};
    for (const auto& [name, size] : sizes) {
        auto* w = window->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        // The class name in the message shows which kind of widget missed its size.
        EXPECT_EQ(w->font().pixelSize(), size) << name << " " << w->metaObject()->className();
        EXPECT_EQ(w->palette().color(QPalette::WindowText), Color(kText)) << name;
    }
    auto* edit = window->findChild<QLineEdit*>("edtFTPRoot");
    EXPECT_EQ(edit->font().pixelSize(), kFontSize);
    EXPECT_EQ(edit->palette().color(QPalette::Text), Color(kText));
    auto* button = window->findChild<QPushButton*>("btnSaveSettings");
    EXPECT_EQ(button->font().pixelSize(), kFontSize);
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), Color(kButtonText));

    auto* list = window->findChild<QListWidget*>("lbFTPConnections");
    EXPECT_TRUE(list->alternatingRowColors());
    list->addItem("127.0.0.1:50000 alice");  // added after skinning, as a refill does
    // Items added after skinning get their font and height only once SkinListBoxItems runs again,
    // as it does after a refill.
    TTheme::SkinListBoxItems(list);
    // The list has to be shown, its tab made current and pending events processed before
    // visualItemRect reports laid-out row heights.
    window->show();
    tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), kItemHeight);
    EXPECT_EQ(list->item(0)->font().pixelSize(), kFontSize);

    auto* combo = window->findChild<QComboBox*>("cboLanguage");
    combo->addItems({"English", "中文"});
    TTheme::SkinComboBox(combo);
    // Two calls must leave exactly one ThemeComboPaint child, so repeated skinning never stacks a
    // second painter.
    TTheme::SkinComboBox(combo);
    EXPECT_EQ(combo->findChildren<QObject*>("ThemeComboPaint").size(), 1);
    // The delegate's size hint for item 1 gives the popup rows kItemHeight.
    EXPECT_EQ(combo->itemDelegate()->sizeHint(QStyleOptionViewItem(), combo->model()->index(1, 0)).height(),
              kItemHeight);
    EXPECT_EQ(combo->itemData(1, Qt::FontRole).value<QFont>().pixelSize(), kFontSize);
}

TEST(ThemeCombo, FaceEndsBeforeTheArrowOnlyWhenTheArrowIsInside) {
    struct Case {
        QRect area;
        std::optional<int> arrow;
        QRect face;
        QRect text;
    };
    // Worked case: the 200 by 26 area shrinks by 3 to a face of (3,3,194,20) and text of
    // (6,2,188,22); with the arrow at 180, both end at 178, giving face width 175 and text width
    // 172.
    const std::array<Case, 4> cases{{
        // Arrow inside: face and text end 2 before it.
        {QRect(0, 0, 200, 26), 180, QRect(3, 3, 175, 20), QRect(6, 2, 172, 22)},
        // No arrow part: the whole shrunk area.
        {QRect(0, 0, 200, 26), std::nullopt, QRect(3, 3, 194, 20), QRect(6, 2, 188, 22)},
        // Too narrow: the arrow lies beyond the face.
        {QRect(0, 0, 20, 26), 18, QRect(3, 3, 14, 20), QRect(6, 2, 8, 22)},
        // On the face's left edge is not strictly inside.
        {QRect(0, 0, 40, 26), 3, QRect(3, 3, 34, 20), QRect(6, 2, 28, 22)},
    }};
    // Both functions receive the same area and arrow for each case, so face and text cut off at
    // the same point.
    for (const auto& c : cases) {
        EXPECT_EQ(ComboFaceRect(c.area, c.arrow), c.face);
        EXPECT_EQ(ComboTextRect(c.area, c.arrow), c.text);
    }
}

TEST(ThemeCombo, PaintsTheFaceColour) {
    testing::App();
    QWidget host;
    host.resize(300, 60);
    auto* wide = testing::Put<QComboBox>(&host, "cboWide", 10, 10, 200, 26);
    // The current item is the empty string, so no text is drawn over the sampled pixel.
    wide->addItems({"", "x"});
    auto* narrow = testing::Put<QComboBox>(&host, "cboNarrow", 230, 10, 20, 26);
    TTheme::SkinComboBox(wide);
    TTheme::SkinComboBox(narrow);
    host.show();
    const QImage shot = host.grab().toImage();
    // Pixels are sampled at mid-height, 13, inside each combo: 20 into the wide one, and at 5 and
    // 16 into the 20-wide one, which matches the too-narrow case above.
    EXPECT_EQ(shot.pixelColor(10 + 20, 10 + 13), Color(kComboFace));
    EXPECT_EQ(shot.pixelColor(230 + 5, 10 + 13), Color(kComboFace));
    EXPECT_EQ(shot.pixelColor(230 + 16, 10 + 13), Color(kComboFace));

    // Nothing is asked of a missing control.
    TTheme::SkinComboBox(nullptr);
    TTheme::SkinButton(nullptr);
    TTheme::RefreshButtons(nullptr);
    TTheme::SkinAll(nullptr);
}

}  // namespace
}  // namespace quay::ui
