// The notification gateway against a stand-in notification service on a private session bus: bursts of
// lock notices on a manual clock, buttons, clicks, servers without actions, logout, and the shortening
// rule as a table.
#include "app/ui/model/YVUserNotificationGateway.h"

#include "app/engine/YVToastManager.h"
#include "app/foundation/YVPreferences.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInNotificationService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kWithActions{"body", "actions", "persistence"};

class ClickRecorder final : public YVUserNotificationActionDelegate
{
public:
    // Told on the gateway's queue while the test looks.
    void didReceiveButtonClickAction(bool action) override
    {
        const std::lock_guard lock(mutex_);
        clicks_.push_back(action);
    }
    std::vector<bool> clicks() const
    {
        const std::lock_guard lock(mutex_);
        return clicks_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<bool> clicks_;
};

YVCacheUserNotificationObject lockNotice(const std::string& file, std::int32_t type = 1)
{
    YVCacheUserNotificationObject notice;
    notice.locktype = type;
    notice.fileName = file;
    notice.handleByUserName = "Kim";
    return notice;
}

class GatewayFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus_.address().empty())
            GTEST_SKIP() << bus_.failure();
    }

    std::unique_ptr<yvtest::StandInNotificationService>
    startService(std::vector<std::string> capabilities = kWithActions)
    {
        auto service = std::make_unique<yvtest::StandInNotificationService>(bus_.address(), std::move(capabilities));
        gateway_ = std::make_unique<YVUserNotificationGateway>(
            YVUserNotificationGateway::Settings{bus_.address(), 5s, &clock_});
        return service;
    }

    // Advances the clock and lets the bus calls it caused run.
    void advance(std::chrono::milliseconds by)
    {
        clock_.advance(by);
        ASSERT_TRUE(gateway_->flush(5s));
    }

    // The bus outlives the service's connection and the gateway's.
    yvtest::PrivateBus bus_;
    platform::ManualClock clock_;
    std::unique_ptr<YVUserNotificationGateway> gateway_;
};

TEST_F(GatewayFixture, LockBurstsPostOneNoticeAfterAQuietSecond)
{
    auto service = startService();
    // One lock: posted once a second passed.
    gateway_->sendUserNotification(lockNotice("a.txt"));
    advance(999ms);
    EXPECT_TRUE(service->notified().empty());
    advance(1ms);
    ASSERT_EQ(service->notified().size(), 1u);
    const auto one = service->notified()[0];
    EXPECT_EQ(one.summary, "File locked");
    EXPECT_EQ(one.body, "By Kim\n\"a.txt\"");
    EXPECT_EQ(one.actions,
              (std::vector<std::string>{"default", "", "normal", "Close", "action", "Turn off lock notices"}));

    // Five within a second: one notice naming the first and the four others.
    for (int i = 1; i <= 5; ++i) {
        gateway_->sendUserNotification(lockNotice("f" + std::to_string(i) + ".txt"));
        advance(150ms);
    }
    advance(1s);
    ASSERT_EQ(service->notified().size(), 2u);
    EXPECT_EQ(service->notified()[1].summary, "Files locked");
    EXPECT_EQ(service->notified()[1].body, "By Kim\n\"f1.txt\" and 4 others");

    // One every half second for three seconds: nothing until a second after the last.
    for (int i = 0; i <= 6; ++i) {
        gateway_->sendUserNotification(lockNotice("g" + std::to_string(i) + ".txt"));
        advance(500ms);
    }
    EXPECT_EQ(service->notified().size(), 2u);
    advance(500ms);
    ASSERT_EQ(service->notified().size(), 3u);
    EXPECT_EQ(service->notified()[2].body, "By Kim\n\"g0.txt\" and 6 others");

    // A lock then unlocks: the burst is titled by the first; a notice of no kind is consumed silently.
    gateway_->sendUserNotification(lockNotice("h.txt", 1));
    gateway_->sendUserNotification(lockNotice("i.txt", 2));
    gateway_->sendUserNotification(lockNotice("j.txt", 2));
    advance(1s);
    ASSERT_EQ(service->notified().size(), 4u);
    EXPECT_EQ(service->notified()[3].summary, "Files locked");
    EXPECT_EQ(service->notified()[3].body, "By Kim\n\"h.txt\" and 2 others");
    gateway_->sendUserNotification(lockNotice("k.txt", 0));
    advance(1s);
    EXPECT_EQ(service->notified().size(), 4u);
}

TEST_F(GatewayFixture, TrackedAndAutoDisappearingNoticesCloseAfterSixSeconds)
{
    auto service = startService();
    gateway_->deliverMessageWithTitle(std::nullopt, "The shared folder changed", true);
    gateway_->deliverMessageWithTitle(std::string("Kept"), "stays", false);
    // Shown now: gone at 6 s.
    ASSERT_TRUE(gateway_->flush(5s));
    gateway_->sendUserNotification(lockNotice("a.txt"));
    advance(1s);
    ASSERT_EQ(service->notified().size(), 3u);
    EXPECT_EQ(service->notified()[0].expiry, -1);
    EXPECT_EQ(service->notified()[1].expiry, 0);
    advance(4999ms);
    EXPECT_TRUE(service->closed().empty());
    advance(1ms);
    EXPECT_EQ(service->closed(), std::vector<std::uint32_t>{1});
    advance(1s);
    EXPECT_EQ(service->closed(), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(GatewayFixture, ARemovableNoticeStaysUntilItsHandleTakesItAway)
{
    auto service = startService();
    const auto first = gateway_->deliverRemovableMessageWithTitle("Link copied", "a.txt");
    const auto second = gateway_->deliverRemovableMessageWithTitle("Link copied", "b.txt");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    advance(10s);
    ASSERT_EQ(service->notified().size(), 2u);
    EXPECT_EQ(service->notified()[0].expiry, 0);
    EXPECT_TRUE(service->closed().empty());
    gateway_->removeDeliveredNotification(*second);
    gateway_->removeDeliveredNotification(*second);
    gateway_->removeDeliveredNotification(999);
    ASSERT_TRUE(gateway_->flush(5s));
    EXPECT_EQ(service->closed(), std::vector<std::uint32_t>{2});
}

TEST_F(GatewayFixture, TheSecondButtonOfALockNoticeReachesTheDelegateAndClosesIt)
{
    auto service = startService();
    ClickRecorder recorder;
    gateway_->setDelegate(&recorder);
    gateway_->sendUserNotification(lockNotice("a.txt"));
    advance(1s);
    ASSERT_EQ(service->notified().size(), 1u);
    service->invokeAction(1, "action");
    // The signal comes on the bus's thread; its handling goes through the gateway's queue.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (recorder.clicks().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(gateway_->flush(5s));
    }
    EXPECT_EQ(recorder.clicks(), std::vector<bool>{true});
    // The close call reaches the stand-in service over the bus.
    const auto closedBy = std::chrono::steady_clock::now() + 5s;
    while (service->closed().empty() && std::chrono::steady_clock::now() < closedBy)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(service->closed(), std::vector<std::uint32_t>{1});
    // The notice is no longer tracked: its removal closes nothing more.
    advance(6s);
    EXPECT_EQ(service->closed(), std::vector<std::uint32_t>{1});
}

TEST_F(GatewayFixture, TurningLockNoticesOffFromALockNotice)
{
    yvtest::TestHome home{false};
    auto service = startService();
    YVUserNotificationManager::setDefaultCenter(gateway_.get());
    YVPreferences::setLockNotificationEnable(true);
    auto& toasts = YVToastManager::sharedManager();
    toasts.toastTooltips(YVToolTipsDetail::tooltipsWithUser("Kim", "a.txt", YVToastManager::kFileLock));
    toasts.toastTooltips(YVToolTipsDetail::tooltipsWithUser("Lee", "b.txt", YVToastManager::kFileUnLock));
    advance(1s);
    ASSERT_EQ(service->notified().size(), 1u);
    EXPECT_EQ(service->notified()[0].body, "By Kim\n\"a.txt\" and 1 others");

    service->invokeAction(1, "action");
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (YVPreferences::isLockNotificationEnable() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(YVPreferences::isLockNotificationEnable());
    toasts.toastTooltips(YVToolTipsDetail::tooltipsWithUser("Kim", "c.txt", YVToastManager::kFileLock));
    advance(2s);
    EXPECT_EQ(service->notified().size(), 1u);
    YVUserNotificationManager::setDefaultCenter(nullptr);
}

TEST_F(GatewayFixture, AServerWithoutActionsGetsThePlainNotice)
{
    auto service = startService({"body"});
    gateway_->sendUserNotification(lockNotice("a.txt"));
    advance(1s);
    ASSERT_EQ(service->notified().size(), 1u);
    EXPECT_TRUE(service->notified()[0].actions.empty());
    EXPECT_EQ(service->notified()[0].body, "By Kim\n\"a.txt\"");
}

TEST_F(GatewayFixture, LogoutClosesEveryTrackedNoticeAndDropsWaitingOnes)
{
    auto service = startService();
    gateway_->deliverMessageWithTitle("One", "", "a", "Close", "Off", true);
    gateway_->deliverMessageWithTitle("Two", "", "b", "Close", "Off", true);
    ASSERT_TRUE(gateway_->flush(5s));
    gateway_->sendUserNotification(lockNotice("waiting.txt"));
    gateway_->clearAllUserNotification();
    advance(10s);
    EXPECT_EQ(service->notified().size(), 2u);
    EXPECT_EQ(service->closed(), (std::vector<std::uint32_t>{1, 2}));
}

TEST(NoticeShortening, Table)
{
    // A fixed measure: every character one unit, "W" three.
    const YVUserNotificationGateway::Measure measure = [](const std::string& text) {
        double width = 0;
        for (const char c : text)
            width += c == 'W' ? 3 : 1;
        return width;
    };
    struct Row
    {
        std::string text;
        std::string part;
        double limit;
        std::string expected;
    };
    const std::vector<Row> rows{
        // The caller shortens only what is too wide; a part that fits room still loses a quarter.
        {"\"abcdefghijklmnopqrst\" and 4 others", "abcdefghijklmnopqrst", 31, "\"abcdefghijklmno...\" and 4 others"},
        // 75 % steps until it fits: 20 -> 15 -> 11 -> 8.
        {"\"abcdefghijklmnopqrst\" and 4 others", "abcdefghijklmnopqrst", 24, "\"abcdefgh...\" and 4 others"},
        // Nothing to do: no limit, part missing, no room beside the rest.
        {"short", "short", 0, "short"},
        {"\"a\" and 1 others", "zzz", 5, "\"a\" and 1 others"},
        {"\"abc\" and 4 others", "abc", 10, "\"abc\" and 4 others"},
        // One wide character: cut to nothing, the ellipsis stays.
        {"\"W\" and 4 others", "W", 16, "\"...\" and 4 others"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text + " / " + std::to_string(row.limit));
        EXPECT_EQ(YVUserNotificationGateway::shortened(row.text, row.part, row.limit, measure), row.expected);
    }
}

} // namespace
