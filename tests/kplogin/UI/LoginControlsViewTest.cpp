// The login controls offscreen: what a flat button draws, its cursor, Escape in the login window, the country
// list's keys and clicks, and the list scroll that ignores rows outside the list.

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/UI/CursorMoveOutlineView.h"
#include "KPLogin/UI/CursorMoveTableView.h"
#include "KPLogin/UI/DisableSelectableTextView.h"
#include "KPLogin/UI/FlatButton.h"
#include "KPLogin/UI/LoginTitleWindow.h"
#include "KPLogin/UI/OADragableWindow.h"
#include "KPLogin/UI/WebEngineLoginWebView.h"
#include "platform/core/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "tests/support/QtTestApplication.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Widgets need a QApplication, and gtest sets up its environments before the first test runs. The
// variable exists so that the registration happens during static initialisation; gtest owns the
// environment and deletes it.
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new yvtest::QtTestApplication("test_kplogin_ui"));

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Fill and border have different colours, so a single pixel tells which of them was drawn there.
// The pointer flag is the one thing that callers vary.
KPStyle::CustomConfig squareConfig(bool pointHand)
{
    KPStyle::CustomConfig config;
    config.title = "Go";
    config.titleFont = {13, false};
    config.normalTitleColor = KPColor::white();
    config.normalFillColor = KPColor::rgb(0x15, 0x7E, 0xFB);
    config.normalBorderColor = KPColor::rgb(0x22, 0x22, 0x22);
    config.mouseOverTitleColor = KPColor::white();
    config.mouseOverFillColor = KPColor::rgb(0x14, 0x78, 0xEF);
    config.mouseOverBorderColor = KPColor::rgb(0x22, 0x22, 0x22);
    config.disabledBgColor = KPColor::rgb(0xCC, 0xCC, 0xCC);
    // With a border one point wide, a radius of 1 leaves nothing for the inner corner, which
    // RadiusOneHasSquareInnerCorners checks at pixel 1,1.
    config.roundedRadius = 1;
    config.pointHand = pointHand;
    return config;
}

TEST(FlatButtonView, DisabledOkDrawsGreyWithAWhiteTitle)
{
    kpui::FlatButton button;
    button.setFlatButtonStyle(KPStyle::ok());
    button.resize(120, 36);
    button.setEnabled(false);
    // The second pass sends an enter event first and expects the same pixels, so the disabled
    // colours must win over the hover ones. Pixel 0,18 lies on the left border at half height, and
    // 4,4 lies in the fill.
    for (const bool hovered : {false, true}) {
        if (hovered) {
            // sendEvent leaves the event to its caller.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(&button, &enter);
        }
        const QImage image = button.grab().toImage();
        SCOPED_TRACE(hovered ? "pointer over it" : "pointer away");
        EXPECT_EQ(pixel(image, 0, 18), QColor(0x9C, 0x9C, 0x9C));
        EXPECT_EQ(pixel(image, 4, 4), QColor(0xAA, 0xAA, 0xAA));
        // Where the glyphs fall depends on the font, and their edges are blended, so one pure
        // white pixel anywhere in the middle of the button is enough.
        bool white = false;
        for (int x = 20; x < 100 && !white; ++x)
            for (int y = 10; y < 26 && !white; ++y)
                white = pixel(image, x, y) == QColor(Qt::white);
        EXPECT_TRUE(white) << "the title is drawn in white";
    }
}

TEST(FlatButtonView, RadiusOneHasSquareInnerCorners)
{
    kpui::FlatButton button;
    button.setFlatButtonStyle(KPStyle::custom(squareConfig(false)));
    button.resize(80, 30);
    const QImage image = button.grab().toImage();
    // This is the first pixel inside the border on both axes; a rounded inner corner would show
    // something other than the plain fill here.
    EXPECT_EQ(pixel(image, 1, 1), QColor(0x15, 0x7E, 0xFB)) << "the inner corner is filled: radius 0";
    EXPECT_EQ(pixel(image, 0, 15), QColor(0x22, 0x22, 0x22)) << "a one-point border";
}

// The cursor depends on both the style's pointHand and the enabled state, and a change to either
// must update it without any mouse event. The last step shows that a new style can take the hand
// away.
TEST(FlatButtonView, PointingHandOnlyWhileEnabled)
{
    kpui::FlatButton button;
    button.setFlatButtonStyle(KPStyle::custom(squareConfig(true)));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    button.setEnabled(false);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor) << "disabling switches to the arrow at once";
    button.setEnabled(true);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    button.setFlatButtonStyle(KPStyle::ok());
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
}

// Counts the keys a widget is given.
class KeyCounter : public QObject
{
public:
    int keys = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++keys;
        // False lets the event go on to the field, so counting a key does not change what it does.
        return false;
    }
};

TEST(LoginTitleWindowView, EscapeMinimisesAndNeverReachesTheField)
{
    kpui::LoginTitleWindow window;
    // The window is the parent of the field and of the layout and deletes both, so the test frees
    // neither.
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    field->setFocus();
    KeyCounter counter;
    field->installEventFilter(&counter);
    // A plain letter first proves that the counter sees what is sent to the field. The unchanged
    // count after Escape then means that the key was taken even before the field's event filter.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(counter.keys, 1);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(counter.keys, 1) << "Escape never reaches the field";
    EXPECT_TRUE(window.isMinimized());
}

TEST(LoginTitleWindowView, LeftClicksAreBroadcastOnceAfterTheClick)
{
    kpui::LoginTitleWindow window;
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    int broadcasts = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kpui::LoginTitleWindow::leftMouseDownNotification, [&](const platform::Notification&) { ++broadcasts; });
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_EQ(broadcasts, 0) << "posted after the click is handled";
    QApplication::processEvents();
    EXPECT_EQ(broadcasts, 1);
    // The right click gets the same pumping as the left one, so a count that stays at 1 means it
    // was not broadcast, not that it is still waiting.
    QTest::mouseClick(field, Qt::RightButton);
    QApplication::processEvents();
    EXPECT_EQ(broadcasts, 1);
}

// Shows rows 0 to 39 in a view 200 pixels high, too low for all of them, so that paging and
// scrolling have somewhere to go. Time stands still unless a test advances clock_.
class CountryListView : public ::testing::Test
{
protected:
    CountryListView()
    {
        platform::Clock::setShared(&clock_);
        for (int row = 0; row < 40; ++row)
            rows_.appendRow(new QStandardItem(QStringLiteral("Country %1").arg(row)));
        table_.setModel(&rows_);
        table_.resize(300, 200);
        // Counts choices however they are made: Return, a click on a row and a click below the
        // rows all arrive here.
        table_.doubleAction = [this] { ++chosen_; };
        table_.show();
        table_.setFocus();
    }
    // Takes the clock out of its shared place while the member still exists; the destructor body
    // runs before members are destroyed.
    ~CountryListView() override { platform::Clock::setShared(nullptr); }

    platform::ManualClock clock_;
    // Declared before table_ and so destroyed after it: the view does not outlive its model.
    QStandardItemModel rows_;
    kpui::CountryCodeTableView table_;
    int chosen_ = 0;
};

TEST_F(CountryListView, DownStartsFromTheChosenCountry)
{
    table_.selectRow(10);
    // startRow stands in for the selection on the first key only. With row 10 selected and
    // startRow at 3, Down gives 4, and the next Down goes on from there to 5.
    table_.cursor.startRow = 3;
    QTest::keyClick(&table_, Qt::Key_Down);
    EXPECT_EQ(table_.selectedRow(), 4) << "the row after the chosen one, not after the selection";
    QTest::keyClick(&table_, Qt::Key_Down);
    EXPECT_EQ(table_.selectedRow(), 5);
    table_.selectRow(0);
    QTest::keyClick(&table_, Qt::Key_Up);
    EXPECT_EQ(table_.selectedRow(), 0) << "up on the first row stays";
}

TEST_F(CountryListView, PageKeysAreSwallowedAndReturnChooses)
{
    table_.selectRow(2);
    // A plain Qt table would both scroll and move its current row on Page Down, so the scroll
    // position and the selection are each compared.
    const int origin = table_.verticalScrollBar()->value();
    QTest::keyClick(&table_, Qt::Key_PageDown);
    EXPECT_EQ(table_.verticalScrollBar()->value(), origin);
    EXPECT_EQ(table_.selectedRow(), 2);
    QTest::keyClick(&table_, Qt::Key_Return);
    EXPECT_EQ(chosen_, 1);
}

TEST_F(CountryListView, ASingleClickChooses)
{
    const QRect second = table_.visualRect(rows_.index(1, 0));
    // In an item view the viewport receives the mouse, and visualRect() is given in its
    // coordinates, so the click is sent there and not to the table.
    QTest::mouseClick(table_.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(chosen_, 1);
    EXPECT_EQ(table_.selectedRow(), 1);
    // Below the last row: nothing is selected, and the list is still told (it closes, keeping its country).
    rows_.setRowCount(2);
    // With two rows left in a view 200 pixels high, y = 190 lies under both of them.
    QTest::mouseClick(table_.viewport(), Qt::LeftButton, {}, QPoint(20, 190));
    EXPECT_EQ(chosen_, 2);
    EXPECT_EQ(table_.selectedRow(), -1);
}

TEST_F(CountryListView, CtrlEndSelectsTheLastRowAgainHalfASecondLater)
{
    table_.selectRow(3);
    QTest::keyClick(&table_, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(table_.selectedRow(), 39);
    // Moving to row 5 makes the second selection visible, as row 39 would otherwise simply stay
    // selected. After 499 ms row 5 still holds; one more millisecond reaches 500 and row 39 comes
    // back.
    table_.selectRow(5);
    clock_.advance(std::chrono::milliseconds(499));
    QApplication::processEvents();
    EXPECT_EQ(table_.selectedRow(), 5);
    clock_.advance(std::chrono::milliseconds(1));
    QApplication::processEvents();
    EXPECT_EQ(table_.selectedRow(), 39);
}

TEST_F(CountryListView, ScrollIgnoresRowsOutsideTheList)
{
    // A starting position that neither refused call may change. The rows tried, -1 and 40, lie
    // just outside 0 to 39 at either end.
    table_.verticalScrollBar()->setValue(40);
    for (const int row : {-1, 40}) {
        kpui::kpScroll(table_, row, ScrollPosition::top(0), ScrollPosition::top());
        EXPECT_EQ(table_.verticalScrollBar()->value(), 40) << row;
    }
    kpui::kpScroll(table_, 20, ScrollPosition::top(0), ScrollPosition::top());
    EXPECT_EQ(table_.rowAt(0), 20) << "the row's top edge at the top";
}

TEST(CursorMoveOutlineViewTest, StepsSkipGroupRows)
{
    // Row 0 is a group with two children, then a plain row, then a group with one child.
    QStandardItemModel tree;
    auto* first = new QStandardItem("Group A");
    first->appendRow(new QStandardItem("a1"));
    first->appendRow(new QStandardItem("a2"));
    tree.appendRow(first);
    tree.appendRow(new QStandardItem("plain"));
    auto* second = new QStandardItem("Group B");
    second->appendRow(new QStandardItem("b1"));
    tree.appendRow(second);
    kpui::CursorMoveOutlineView outline;
    outline.setModel(&tree);
    // Children count as shown rows only while their group is open, and the row numbers below rely
    // on that.
    outline.expandAll();
    outline.resize(200, 300);
    outline.show();
    // Shown rows: 0 Group A, 1 a1, 2 a2, 3 plain, 4 Group B, 5 b1.
    outline.setCurrentIndex(first->child(0)->index());
    ASSERT_EQ(outline.selectedRow(), 1);
    QTest::keyClick(&outline, Qt::Key_Up);
    EXPECT_EQ(outline.selectedRow(), 1) << "up onto the first row that is a group changes nothing";
    // Top-level row 1 is the plain one. It is shown as row 3 because the two children of Group A
    // come before it.
    outline.setCurrentIndex(tree.index(1, 0));
    ASSERT_EQ(outline.selectedRow(), 3);
    QTest::keyClick(&outline, Qt::Key_Down);
    EXPECT_EQ(outline.selectedRow(), 5) << "down onto a group row skips to the row after it";
}

TEST(TermsLinks, OpenTheDocumentationPages)
{
    const std::string host = "https://admin.kaltopemra.example";
    EXPECT_EQ(kpui::DisableSelectableTextView::pageForLink("terms", host), host + "/kp-login-terms");
    EXPECT_EQ(kpui::DisableSelectableTextView::pageForLink("privacy", host), host + "/kp-login-privacy");
    // An unknown link gives an empty text, not the bare host, so it names no page at all.
    EXPECT_EQ(kpui::DisableSelectableTextView::pageForLink("other", host), "");
    KPLoginManager::Config config;
    // Only the scheme and the host may be left of this address; the path /api/v1 and the query x=1
    // have to drop out.
    config.quivenUrl = "https://admin.kaltopemra.example/api/v1?x=1";
    KPLoginManager::shared().setUp(config);
    EXPECT_EQ(kpui::DisableSelectableTextView::documentationHost(), host);
}

// An owner whose answer the test picks: true means that it has dealt with the close and the window
// stays, false leaves the window to close itself.
struct CloseOwner : kpui::OADragableWindowDelegate
{
    int asked = 0;
    bool handles = true;
    bool onWindowClose() override
    {
        ++asked;
        return handles;
    }
};

TEST(OADragableWindowView, HoverAreaFollowsTheVisibleButtons)
{
    kpui::OADragableWindow window;
    window.resize(300, 200);
    const QRect close = window.closeButton().geometry();
    // The flags stand for minimise, maximise and close, in that order. The area reaches to the
    // last shown button, but without minimise it shrinks to the close button.
    window.setWindowMinButton(false, false, true);
    EXPECT_EQ(window.hoverArea(), close) << "only the close button: exactly its rectangle";
    window.setWindowMinButton(false, true, true);
    EXPECT_EQ(window.hoverArea(), close) << "minimise hidden: the close button alone, even with maximise shown";
    window.setWindowMinButton(true, true, true);
    EXPECT_EQ(window.hoverArea().right(), window.maxButton().geometry().right());
    window.setWindowMinButton(true, false, true);
    EXPECT_EQ(window.hoverArea().right(), window.minButton().geometry().right());
    // The move comes while maximise is hidden, so the area must still end at the minimise button.
    window.move(40, 40);
    EXPECT_EQ(window.hoverArea().right(), window.minButton().geometry().right()) << "a move keeps the visibility";
}

TEST(OADragableWindowView, CtrlWAsksTheOwnerAndMaximiseTwiceRestoresTheSavedFrame)
{
    kpui::OADragableWindow window;
    CloseOwner owner;
    window.owner = &owner;
    window.setGeometry(50, 60, 320, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt matches window shortcuts against the active window, so activation has to be complete
    // before Ctrl+W is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(owner.asked, 1);
    EXPECT_TRUE(window.isVisible()) << "the owner handled the close";
    owner.handles = false;
    // The button asks the owner just as Ctrl+W does, which is why the count goes from 1 to 2.
    window.closeButton().click();
    EXPECT_EQ(owner.asked, 2);
    EXPECT_FALSE(window.isVisible()) << "the owner declined: the window closes itself";

    const QRect saved = kpui::OADragableWindow::savedFrame();
    window.show();
    window.fullScreen();
    EXPECT_TRUE(window.isMaximized());
    // fullScreen() works as a toggle. The second call goes back to savedFrame(), so the result is
    // compared with that and not with the geometry set at the start.
    window.fullScreen();
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry(), saved) << "back to the frame saved under the shared name at creation";
}

// The scheme decides: http and https open outside, while file, mailto and an empty address do not.
TEST(NewWindowRule, OnlyWebAddressesOpenOutside)
{
    EXPECT_TRUE(kpui::opensOutside(QUrl("https://help.kaltopemra.example/a")));
    EXPECT_TRUE(kpui::opensOutside(QUrl("http://help.kaltopemra.example/a")));
    EXPECT_FALSE(kpui::opensOutside(QUrl("file:///etc/passwd")));
    EXPECT_FALSE(kpui::opensOutside(QUrl("mailto:a@b.example")));
    EXPECT_FALSE(kpui::opensOutside(QUrl()));
}

} // namespace
