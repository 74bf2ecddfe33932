// The update popup and the update window drawn offscreen from their models, with their screenshots.

#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticePopupDocument.h"
#include "app/shell/YVUpdaterDocument.h"
#include "app/shell/ui/YVNoticePopupWindow.h"
#include "app/shell/ui/YVUpdaterWindow.h"

#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// The program's application is the status menu test's.

YVNoticeModel popupNotice(bool forced)
{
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

std::string screenshot(QWidget& window, const std::string& name)
{
    const std::string path = std::string(YV_SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(window.grab().save(QString::fromStdString(path)));
    return path;
}

TEST(NoticeWindowsViewTest, PopupOffersUpdateAndLaterButNoLaterWhenForced)
{
    YVNoticeManager manager;
    for (const bool forced : {false, true}) {
        auto popup = std::make_shared<YVNoticePopupDocument>(manager);
        YVNoticePopupWindow window(*popup);
        popup->setUpdateNotice(popupNotice(forced));
        popup->show();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.laterButton()->isVisible(), !forced);
        EXPECT_TRUE(window.updateButton()->isVisible());
        screenshot(window, forced ? "notice-popup-forced.png" : "notice-popup.png");
        window.laterButton()->click();
        EXPECT_EQ(popup->isOpen(), false);
        EXPECT_FALSE(window.isVisible());
    }
}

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
    for (auto* label : window.findChildren<QLabel*>())
        shows42 = shows42 || label->text() == "42%";
    EXPECT_TRUE(shows42);
    screenshot(window, "update-window.png");
}

} // namespace
