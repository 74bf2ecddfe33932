/*
 * Checks that a posted notification reaches its observer directly before post() returns, through
 * the main queue, or on a queue given at registration. Each test holds the token from
 * addObserver(), because delivery lasts only as long as the token does.
 */
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;
using namespace std::chrono_literals;

TEST(NotificationCenter, DeliversByNameWithUserInfoUntilTheTokenGoes)
{
    NotificationCenter center;
    int seen = 0;
    std::string value;
    auto token = center.addObserver("YVTest", [&](const Notification& n) {
        ++seen;
        // any_cast needs the exact stored type, so the posts wrap their values in std::string; a
        // bare literal would be stored as a const char* and the cast would throw.
        value = std::any_cast<std::string>(n.userInfo.at("key"));
    });
    center.post("Other");
    center.post("YVTest", {{"key", std::string("v")}});
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(value, "v");
    token.reset();
    center.post("YVTest", {{"key", std::string("w")}});
    EXPECT_EQ(seen, 1);
}

TEST(NotificationCenter, PostOnMainRunsThroughTheMainQueue)
{
    PumpedMainQueue main;
    MainQueue::setShared(&main);
    NotificationCenter center;
    std::atomic<bool> onMain{false};
    auto token = center.addObserver("YVMain", [&](const Notification&) { onMain = main.isMainThread(); });
    std::thread([&] { center.postOnMain("YVMain"); }).join();
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(main.runUntil([&] { return onMain.load(); }, 2s));
    // The shared pointer refers to a local, so it is cleared before main goes out of scope.
    MainQueue::setShared(nullptr);
}

TEST(NotificationCenter, QueuedObserverRunsOnItsQueue)
{
    NotificationCenter center;
    auto queue = DispatchQueue::create("test.observer");
    std::atomic<bool> onQueue{false};
    auto token = center.addObserver("YVQueued", [&](const Notification&) { onQueue = queue->isCurrent(); }, queue);
    center.post("YVQueued");
    EXPECT_TRUE(yvtest::waitFor([&] { return onQueue.load(); }));
}
