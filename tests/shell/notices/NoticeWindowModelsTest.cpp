// The notice windows' models without a window system: the placement beside another window, and the update
// popup's buttons and bookkeeping.

#include "app/foundation/YVCommonTool.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticePopupDocument.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(NoticePlacementTest, PlacesBesideTheFrameWithinTheVisibleArea)
{
    const YVRect visible{0, 0, 1000, 800};
    const YVSize size{500, 500};
    struct Case
    {
        const char* what;
        YVRect frame;
        int position;
        YVPoint expected;
    };
    const Case cases[] = {
        {"room on the right", {100, 100, 200, 200}, 3, {310, -200}},
        {"only left has room, bounded by the left edge", {700, 100, 200, 200}, 3, {190, -200}},
        {"left bounded", {300, 100, 650, 200}, 3, {0, -200}},
        {"equal room goes right, but it does not fit: the mouse", {400, 100, 200, 200}, 3, {777, -200}},
        {"centred vertically", {100, 300, 200, 200}, 1, {310, 150}},
        {"bottom aligned", {100, 100, 200, 200}, 2, {310, 100}},
        {"top aligned", {100, 500, 200, 200}, 0, {310, 200}},
        {"reaching the top but starting above the bottom: kept", {100, 400, 200, 200}, 2, {310, 400}},
    };
    for (const auto& c : cases) {
        const auto origin = YVCommonTool::convertSize(size, c.frame, c.position, visible, 777);
        EXPECT_EQ(origin, c.expected) << c.what << ": " << origin.x << "," << origin.y;
    }
    // A window that reaches the top while starting at or below the visible bottom goes to the bottom.
    EXPECT_EQ(YVCommonTool::convertSize({100, 900}, {100, -50, 200, 200}, 2, visible, 0), (YVPoint{310, 10}));
    // No screen: an empty area, with the frame right of it.
    EXPECT_EQ(YVCommonTool::convertSize(size, {100, 100, 200, 200}, 2, {}, 42), (YVPoint{0, 100}));
}

YVNoticeModel updateNotice(bool forced)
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
                           {"updateVersion", "9"},
                           {"updateCondition", forced ? 1 : 0},
                           {"downloadLinkUrl", "https://a/p.deb"}};
    return YVNoticeModel::decode(json).value();
}

TEST(NoticePopupModelTest, ForcedHasNoLaterButtonAndShowingIsRecorded)
{
    YVNoticeManager manager;
    for (const bool forced : {false, true}) {
        YVNoticePopupDocument popup(manager);
        popup.setUpdateNotice(updateNotice(forced));
        EXPECT_EQ(popup.hasLaterButton(), !forced);
    }
    EXPECT_TRUE(manager.updateNoticeWasDisplayed(updateNotice(false)));
    EXPECT_EQ(manager.lastUpdateNoticePopupTime(), 1765800000000.0);
}

TEST(NoticePopupModelTest, UpdateClosesThePopupFirstAndTheLaterBlockRunsOnce)
{
    YVNoticeManager manager;
    std::vector<std::string> calls;
    YVNoticePopupDocument popup(manager);
    YVNoticeManager::Windows windows;
    windows.openUpdater = [&](const std::string& link, const std::string&) {
        calls.push_back(std::string("updater ") + link + (popup.isOpen() ? " popup open" : " popup closed"));
    };
    windows.isUpdaterOpen = [&] { return calls.size() == 1; };
    manager.setWindows(windows);
    popup.setUpdateNotice(updateNotice(false));
    popup.clickUpdateButton();
    EXPECT_EQ(calls, std::vector<std::string>{"updater https://a/p.deb popup closed"});
    // A second start while the update window is open does nothing.
    manager.downLoadAndInstall(updateNotice(false));
    EXPECT_EQ(calls.size(), 1u);

    int laters = 0;
    YVNoticePopupDocument second(manager);
    second.setUpdateNotice(updateNotice(false));
    second.setCancelUpdateBlock([&] { ++laters; });
    std::function<void()> detailLater;
    second.setShowDetail([&](const YVNoticeModel&, std::function<void()> later) { detailLater = later; });
    second.clickLink();
    ASSERT_TRUE(detailLater);
    detailLater();
    detailLater();
    second.clickLaterButton();
    EXPECT_EQ(laters, 1);
    EXPECT_FALSE(second.isOpen());
}

} // namespace
