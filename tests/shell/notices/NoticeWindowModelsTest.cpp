// The notice windows' models without a window system: the placement beside another window, and the update
// popup's buttons and bookkeeping.

#include "app/foundation/YVCommonTool.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeDetailDocument.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticePopupDocument.h"

#include "tests/foundation/TestHome.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// Checks the placement rule with one window size against one 1000 by 800 area. The expected values
// show y growing upwards, with a 10 point gap between frame and window. The side with more room is
// tried first, and the last argument is the x used when the window does not fit there.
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
    // Worked from the rows: a frame ending at x 300 gives 300 + 10 = 310. A frame starting at 700
    // has more room on its left, so 700 - 10 - 500 = 190. From 300 the same sum gives -210, which
    // is bounded to 0. With 400 free on both sides the right is chosen, but 610 + 500 passes 1000,
    // so the mouse x 777 is used. Vertically, position 1 centres (300 + 100 - 250 = 150), 2 aligns
    // the lower edges, and 0 and 3 align the upper ones (700 - 500 = 200).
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
        // The y of -200 in the first rows stays below the visible area on purpose: only a window
        // reaching the top edge can be moved vertically, and there 300 is far from 800.
        EXPECT_EQ(origin, c.expected) << c.what << ": " << origin.x << "," << origin.y;
    }
    // A window that reaches the top while starting at or below the visible bottom goes to the bottom.
    EXPECT_EQ(YVCommonTool::convertSize({100, 900}, {100, -50, 200, 200}, 2, visible, 0), (YVPoint{310, 10}));
    // No screen: an empty area, with the frame right of it.
    EXPECT_EQ(YVCommonTool::convertSize(size, {100, 100, 200, 200}, 2, {}, 42), (YVPoint{0, 100}));
}

// Builds an update notice (type 2) by decoding JSON, so the models see the same form as a server
// answer. The two variants differ only in updateCondition, where 1 means forced. Both share the
// uuid and end time, so a showing recorded for one is also found for the other.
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

// Handing a notice to the popup is what records the showing in the manager; no button is pressed
// here. The recorded time is the notice's own curServerTime rather than the local clock, which
// lets the once-a-day rule count server days.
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

// Follows both ways out of the popup: the update button, which goes through the manager to the
// update window, and the later action, which can arrive from the popup or from the detail it
// opened.
TEST(NoticePopupModelTest, UpdateClosesThePopupFirstAndTheLaterBlockRunsOnce)
{
    YVNoticeManager manager;
    std::vector<std::string> calls;
    YVNoticePopupDocument popup(manager);
    YVNoticeManager::Windows windows;
    // The popup's state is sampled at the moment the update window is asked for. The recorded text
    // therefore proves the order, closing first and opening second, and not just that both
    // happened.
    windows.openUpdater = [&](const std::string& link, const std::string&) {
        calls.push_back(std::string("updater ") + link + (popup.isOpen() ? " popup open" : " popup closed"));
    };
    // Closed before the first openUpdater call and open right after it, so the manager's guard can
    // be seen working without a real window.
    windows.isUpdaterOpen = [&] { return calls.size() == 1; };
    manager.setWindows(windows);
    popup.setUpdateNotice(updateNotice(false));
    popup.clickUpdateButton();
    EXPECT_EQ(calls, std::vector<std::string>{"updater https://a/p.deb popup closed"});
    // A second start while the update window is open does nothing.
    manager.downLoadAndInstall(updateNotice(false));
    EXPECT_EQ(calls.size(), 1u);

    // Needs a fresh popup, as the first one was closed by its update button.
    int laters = 0;
    YVNoticePopupDocument second(manager);
    second.setUpdateNotice(updateNotice(false));
    second.setCancelUpdateBlock([&] { ++laters; });
    std::function<void()> detailLater;
    // Keeps the later action that the popup hands to the detail, so the test can play the detail's
    // part and call it at will.
    second.setShowDetail([&](const YVNoticeModel&, std::function<void()> later) { detailLater = later; });
    second.clickLink();
    ASSERT_TRUE(detailLater);
    // Three triggers follow: the detail's action twice and then the popup's own button. The block
    // may run for the first of them only, and the popup must end up closed.
    detailLater();
    detailLater();
    second.clickLaterButton();
    EXPECT_EQ(laters, 1);
    EXPECT_FALSE(second.isOpen());
}

// The detail window's model, made through the shared document controller as the program makes it.
class NoticeDetailModelTest : public ::testing::Test
{
protected:
    // Connects the fake windows and registers a factory with the shared controller. showNotice is
    // static and reaches its document through that controller, so the factory is where the test
    // supplies a desktop and a view that only record. The lambdas hold this, which is why the
    // destructor has to undo the registration.
    NoticeDetailModelTest()
    {
        YVNoticeManager::Windows windows;
        windows.openUpdater = [this](const std::string& link, const std::string&) { updaters_.push_back(link); };
        // An update window counts as open from the first recorded link on, so a later start within
        // the same test is refused.
        windows.isUpdaterOpen = [this] { return !updaters_.empty(); };
        manager_.setWindows(windows);
        YVDocumentController::sharedDocumentController().registerFactory(
            YVNoticeDetailDocument::kDocumentType, [this] {
                YVNoticeDetailDocument::Desktop desktop;
                // The same 1000 by 800 area as in the placement test, so expected origins can be
                // worked out by the same sums.
                desktop.visibleArea = [] { return std::optional<YVRect>(YVRect{0, 0, 1000, 800}); };
                desktop.mouseX = [] { return 5.0; };
                desktop.openUrl = [this](const std::string& url) { opened_.push_back(url); };
                auto document = std::make_shared<YVNoticeDetailDocument>(manager_, desktop);
                YVNoticeDetailDocument::View view;
                view.load = [this](const std::string& url) { loaded_.push_back(url); };
                view.moveTo = [this](YVPoint origin) { moves_.push_back(origin); };
                document->setView(view);
                return document;
            });
    }
    // The controller outlives the fixture, while its documents and factory hold references into
    // it. Documents are closed while manager_ and the recording lists still exist, then an empty
    // factory replaces the one that captured this.
    ~NoticeDetailModelTest() override
    {
        YVDocumentController::sharedDocumentController().closeAllDocuments();
        YVDocumentController::sharedDocumentController().registerFactory(YVNoticeDetailDocument::kDocumentType, {});
    }

    // A notice of type 1 with no update fields, so the detail shows it without update buttons.
    // Only the uuid varies, which is enough to tell notices apart in the read list.
    static YVNoticeModel plainNotice(const std::string& uuid)
    {
        nlohmann::json json = {{"noticeUuid", uuid},         {"detailUrl", "https://n.example/page"},
                               {"startTime", 0},             {"endTime", 4102444800000.0},
                               {"updateTime", 7},            {"popupType", 1},
                               {"activeStatus", 1},          {"processStatus", 1},
                               {"curServerTime", 1765800000000.0}, {"noticeType", 1}};
        return YVNoticeModel::decode(json).value();
    }

    // Declared before manager_, so the test home is in place when the manager is constructed and
    // is still there when it is destroyed.
    yvtest::TestHome home_;
    YVNoticeManager manager_;
    std::vector<std::string> updaters_, opened_, loaded_;
    std::vector<YVPoint> moves_;
};

// Covers the reuse of the single detail window: its position is set when it is created, its
// content with each call, and showing a notice also marks it as read in the manager.
TEST_F(NoticeDetailModelTest, OneWindowPlacedOnceShowingEachNoticeAndMarkingItRead)
{
    const auto first = plainNotice("n-1");
    auto detail = YVNoticeDetailDocument::showNotice(first, std::nullopt, false);
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->isShown());
    // Without a reference window: centred on the visible area.
    EXPECT_EQ(moves_, std::vector<YVPoint>{(YVPoint{250, 150})});
    EXPECT_FALSE(detail->showsButtons());
    EXPECT_TRUE(detail->showsProgress());
    EXPECT_EQ(loaded_.back(), first.noticeDetailUrl());
    EXPECT_TRUE(manager_.isReadNotice(first));

    // The open window shows the next notice where it is; beside a frame only a new one goes.
    const auto update = updateNotice(true);
    auto again = YVNoticeDetailDocument::showNotice(update, YVRect{100, 100, 200, 200}, true);
    // The same document comes back, and the frame passed along is ignored because the window
    // already stands somewhere. No second move is recorded.
    EXPECT_EQ(again, detail);
    EXPECT_EQ(moves_.size(), 1u);
    EXPECT_TRUE(detail->showsButtons());
    // A forced update has no later button.
    EXPECT_FALSE(detail->hasLaterButton());
    // Asserted before the next line dereferences it, so a missing notice ends the test instead of
    // reading an empty value.
    ASSERT_TRUE(detail->updateNotice());
    EXPECT_EQ(detail->updateNotice()->noticeUuid(), "u");
    // A later plain notice keeps the update notice.
    YVNoticeDetailDocument::showNotice(first, std::nullopt, true);
    EXPECT_EQ(detail->updateNotice()->noticeUuid(), "u");
    // A load reported with false leaves the progress showing; only true takes it away.
    detail->didFinishLoad(false);
    EXPECT_TRUE(detail->showsProgress());
    detail->didFinishLoad(true);
    EXPECT_FALSE(detail->showsProgress());

    // Closing ends the reuse, so the next call makes a window that is placed anew, this time
    // beside the frame. It is centred vertically on it: 100 + 100 - 250 = -50, and x is 300 + 10.
    detail->close();
    YVNoticeDetailDocument::showNotice(first, YVRect{100, 100, 200, 200}, false);
    EXPECT_EQ(moves_.back(), (YVPoint{310, -50}));
}

// Navigation inside the window is allowed for the requested page alone. Any other address tried
// here is refused, and http and https ones are passed to the desktop's openUrl instead.
TEST_F(NoticeDetailModelTest, OnlyTheDetailPageStaysAndOnlyWebAddressesLeave)
{
    auto detail = YVNoticeDetailDocument::showNotice(plainNotice("n-1"), std::nullopt, false);
    EXPECT_TRUE(detail->decidePolicyForNavigation(detail->requestUrl()));
    struct Case
    {
        const char* url;
        bool opened;
    };
    for (const Case& c : {Case{"https://www.example.com/more", true}, Case{"http://www.example.com/", true},
                          Case{"file:///etc/passwd", false}, Case{"mailto:a@b.example", false},
                          Case{"yorvisync://open", false}}) {
        opened_.clear();
        EXPECT_FALSE(detail->decidePolicyForNavigation(c.url)) << c.url;
        EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u) << c.url;
        // Cleared again so that the next count belongs to the new-window request alone. That path
        // follows the same rule but has no answer to return, so openUrl is the only visible
        // effect.
        opened_.clear();
        detail->newWindowRequested(c.url);
        EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u) << c.url;
    }
    // An empty address opens nothing.
    detail->newWindowRequested("");
    EXPECT_EQ(opened_.size(), 0u);
}

// Goes through three windows in turn, since both buttons close the one they belong to.
TEST_F(NoticeDetailModelTest, LaterRunsOnceAndUpdateClosesBeforeTheUpdateWindow)
{
    auto detail = YVNoticeDetailDocument::showNotice(updateNotice(false), std::nullopt, true);
    int laters = 0;
    detail->setCancelUpdateBlock([&] { ++laters; });
    EXPECT_TRUE(detail->hasLaterButton());
    detail->laterButtonClicked();
    EXPECT_FALSE(detail->isOpen());
    // The document is already closed but still held by detail, so a late second click can reach
    // it. The block must not run again.
    detail->laterButtonClicked();
    EXPECT_EQ(laters, 1);

    detail = YVNoticeDetailDocument::showNotice(updateNotice(false), std::nullopt, true);
    detail->updateButtonClicked();
    EXPECT_FALSE(detail->isOpen());
    // Only the main link is recorded here; the fixture's openUpdater ignores the backup.
    EXPECT_EQ(updaters_, std::vector<std::string>{"https://a/p.deb"});
    // The update window is open: a second update starts nothing.
    detail = YVNoticeDetailDocument::showNotice(updateNotice(false), std::nullopt, true);
    detail->updateButtonClicked();
    EXPECT_EQ(updaters_.size(), 1u);
}

} // namespace
