// The update popup and the update window drawn offscreen from their models, with their screenshots.

#include "app/shell/YVNoticeListDocument.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticePopupDocument.h"
#include "app/shell/YVUpdaterDocument.h"
#include "app/shell/ui/YVNoticeListWindow.h"
#include "app/shell/ui/YVNoticePopupWindow.h"
#include "app/shell/ui/YVNoticeTableCellView.h"
#include "app/shell/ui/YVUpdaterWindow.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/foundation/TestHome.h"

#include <regex>

namespace {

// The program's application is the status menu test's.

YVNoticeModel popupNotice(bool forced)
{
    // Only updateCondition differs between the two kinds of notice: 1 when forced, 0 otherwise.
    // The server time given lies between startTime and endTime.
    nlohmann::json json = {{"noticeUuid", "u"},
                           {"detailUrl", "/n"},
                           {"startTime", 0},
                           {"endTime", 4102444800000.0},
                           {"updateTime", 7},
                           {"popupType", 1},
                           {"activeStatus", 1},
                           {"processStatus", 1},
                           {"curServerTime", 1765800000000.0},
                           {"noticeType", 2},
                           {"updateVersion", "4.0.0"},
                           {"updateCondition", forced ? 1 : 0},
                           {"title", "Yorvi Sync 4.0.0"}};
    return YVNoticeModel::decode(json).value();
}

// Saves what the window draws now, so the caller brings it into the wanted state first. A failed
// save is reported without ending the test. The folder has to exist, as saving doesn't create it.
std::string screenshot(QWidget& window, const std::string& name)
{
    const std::string path = std::string(YV_SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(window.grab().save(QString::fromStdString(path)));
    return path;
}

// Runs the same steps for an optional and a forced update, with a new document and window for
// each.
TEST(NoticeWindowsViewTest, PopupOffersUpdateAndLaterButNoLaterWhenForced)
{
    YVNoticeManager manager;
    for (const bool forced : {false, true}) {
        auto popup = std::make_shared<YVNoticePopupDocument>(manager);
        // The window is built on a reference to the document, so the document is declared first
        // and outlives it.
        YVNoticePopupWindow window(*popup);
        popup->setUpdateNotice(popupNotice(forced));
        popup->show();
        EXPECT_TRUE(window.isVisible());
        // A widget counts as visible only when its window is shown too, so these checks have to
        // come after show().
        EXPECT_EQ(window.laterButton()->isVisible(), !forced);
        EXPECT_TRUE(window.updateButton()->isVisible());
        screenshot(window, forced ? "notice-popup-forced.png" : "notice-popup.png");
        // In the forced round the button is hidden, but click() works on a hidden button as long
        // as it is enabled. Both rounds therefore check that this path closes the document and
        // hides the window.
        window.laterButton()->click();
        EXPECT_EQ(popup->isOpen(), false);
        EXPECT_FALSE(window.isVisible());
    }
}

// Progress goes to 42 of 100 and then back to 12 of 100. The label must still read "42%", so a
// lower value arriving late does not pull the display back.
TEST(NoticeWindowsViewTest, UpdateWindowShowsStatusAndRisingPercentage)
{
    auto document = YVUpdaterDocument::create("https://a/p.deb", "", {});
    YVUpdaterWindow window(*document);
    document->loadTexts();
    document->show();
    document->showProgress(42, 100);
    document->showProgress(12, 100);
    EXPECT_EQ(window.findChildren<QLabel*>().size(), 3);
    bool shows42 = false;
    // The label is found by its text among all of the window's labels, so the test does not depend
    // on their order.
    for (auto* label : window.findChildren<QLabel*>())
        shows42 = shows42 || label->text() == "42%";
    EXPECT_TRUE(shows42);
    screenshot(window, "update-window.png");
}

TEST(NoticeWindowsViewTest, ListShowsRowsWithBadgesAndThePlaceholder)
{
    yvtest::TestHome home;
    YVNoticeManager manager;
    std::vector<std::string> opened;
    // Stands in for opening a notice: it records the identifier and whether updating is offered,
    // and returns no document.
    YVNoticeListDocument list(manager, [&](const YVNoticeModel& notice, bool updateEnable) {
        opened.push_back(notice.noticeUuid() + (updateEnable ? " with update" : ""));
        return std::shared_ptr<YVDocument>();
    });
    YVNoticeListWindow window(list);
    window.show();
    // An empty list is set first, so the placeholder is checked both appearing here and going away
    // once rows arrive.
    list.setNoticeList({});
    EXPECT_TRUE(window.emptyLabel()->isVisible());
    EXPECT_EQ(window.emptyLabel()->text(), QStringLiteral("No Notice"));
    screenshot(window, "notice-list-empty.png");

    auto update = popupNotice(false);
    update.setIsNewNotice(true);
    auto plainJson = nlohmann::json{{"noticeUuid", "p"},         {"detailUrl", "/n"},
                                    {"startTime", 1765800000000.0}, {"endTime", 4102444800000.0},
                                    {"updateTime", 7},           {"popupType", 0},
                                    {"activeStatus", 1},         {"processStatus", 1},
                                    {"curServerTime", 1765800000000.0}, {"noticeType", 1},
                                    {"title", "Maintenance on Sunday"}};
    auto plain = YVNoticeModel::decode(plainJson).value();
    plain.setIsNewNotice(true);
    // Tells the list which notice is the update. The click further down relies on it: "u" is
    // opened with the update offer, "p" without.
    list.setUpdateNotice(update);
    list.setNoticeList({update, plain});
    // Lets pending layout and show events run before the cells' visibility and height are checked.
    QApplication::processEvents();
    EXPECT_FALSE(window.emptyLabel()->isVisible());
    // Ends the test when the count is wrong, because the loop below reaches into both cells.
    ASSERT_EQ(window.tableView()->count(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_TRUE(window.cell(row)->badgeView()->isVisible()) << row;
        EXPECT_EQ(window.cell(row)->height(), YVNoticeListDocument::kRowHeight);
        // Only the form of the date is checked, four, two and two digits with dots between them,
        // not which day it is.
        EXPECT_TRUE(std::regex_match(window.cell(row)->dateLabel()->text().toStdString(),
                                     std::regex(R"(\d{4}\.\d{2}\.\d{2})")));
    }
    EXPECT_TRUE(window.cell(1)->titleLabel()->toolTip().startsWith(QStringLiteral("[")));
    screenshot(window, "notice-list.png");

    // A click hides the badge at once and opens the notice, with update buttons only for the update notice.
    window.selectRow(1);
    // Row 1 was chosen first, so `opened` has to hold "p" before "u with update", and the mark
    // read by mouseEntered() has to be on row 0 alone.
    window.selectRow(0);
    EXPECT_FALSE(window.cell(0)->badgeView()->isVisible());
    EXPECT_FALSE(window.cell(1)->badgeView()->isVisible());
    EXPECT_EQ(opened, (std::vector<std::string>{"p", "u with update"}));
    EXPECT_TRUE(window.cell(0)->mouseEntered());
    EXPECT_FALSE(window.cell(1)->mouseEntered());
    EXPECT_TRUE(manager.isReadNotice(plain));
    // Closing the window by itself must close the document behind it.
    window.close();
    EXPECT_FALSE(list.isOpen());
}

} // namespace
