#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorTaskRunner.h"
#include "VantorSDK/Logger/VantorAppLogger.h"
#include "tests/VantorSDK/VantorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct RangeCase
{
    const char* name;
    void (*set)(int64_t);
    int64_t (*get)();
    int64_t stored;
    int64_t expected;
};

TEST(VantorAppLoggerSettingsTest, GettersAnswerStoredValuesInsideTheirRangesAndDefaultsOutside)
{
    vantortest::DiagnosticTap tap;
    EXPECT_EQ(VantorAppLogger::storageSize(), 100);
    EXPECT_EQ(VantorAppLogger::flushTimeInterval(), 5);
    EXPECT_EQ(VantorAppLogger::flushOnceCount(), 50);

    const RangeCase cases[] = {
        {"storage 150", VantorAppLogger::setStorageSize, VantorAppLogger::storageSize, 150, 100},
        {"storage 10", VantorAppLogger::setStorageSize, VantorAppLogger::storageSize, 10, 10},
        {"storage 9", VantorAppLogger::setStorageSize, VantorAppLogger::storageSize, 9, 100},
        {"storage -20", VantorAppLogger::setStorageSize, VantorAppLogger::storageSize, -20, 100},
        {"interval 4", VantorAppLogger::setFlushTimeInterval, VantorAppLogger::flushTimeInterval, 4, 5},
        {"interval 30", VantorAppLogger::setFlushTimeInterval, VantorAppLogger::flushTimeInterval, 30, 30},
        {"interval 31", VantorAppLogger::setFlushTimeInterval, VantorAppLogger::flushTimeInterval, 31, 5},
        {"count 101", VantorAppLogger::setFlushOnceCount, VantorAppLogger::flushOnceCount, 101, 50},
        {"count 20", VantorAppLogger::setFlushOnceCount, VantorAppLogger::flushOnceCount, 20, 20},
        {"count 19", VantorAppLogger::setFlushOnceCount, VantorAppLogger::flushOnceCount, 19, 50},
    };
    for (const auto& c : cases) {
        c.set(c.stored);
        EXPECT_EQ(c.get(), c.expected) << c.name;
    }
}

TEST(VantorAppLoggerSettingsTest, SymbolicationIsAlwaysOnAndAnEmptyCrashCallbackKeepsTheEarlierOne)
{
    vantortest::DiagnosticTap tap;
    VantorAppLogger::setEnableClientSymbolication(false);
    EXPECT_TRUE(VantorAppLogger::enableClientSymbolication());

    int calls = 0;
    VantorAppLogger::setCrashCallback([&] { ++calls; });
    VantorAppLogger::setCrashCallback({});
    ASSERT_TRUE(VantorAppLogger::crashCallback());
    VantorAppLogger::crashCallback()();
    EXPECT_EQ(calls, 1);
}

TEST(VantorAppLoggerSettingsTest, InstanceIdentifiersAreTokenAtHostAndRememberedOnceSaved)
{
    vantortest::DiagnosticTap tap;
    EXPECT_EQ(VantorAppLoggerSettings::getInstanceIdentifyByServer("https://logs.example.net:8443/a/_store?x=1", "tok"),
              "tok@logs.example.net");
    EXPECT_EQ(VantorAppLoggerSettings::getInstanceIdentifyByServer("http://user@10.0.0.2/", "t"), "t@10.0.0.2");
    EXPECT_FALSE(VantorAppLoggerSettings::containsInstanceIdentify("tok@logs.example.net"));
    VantorAppLoggerSettings::saveInstanceIdentify("tok@logs.example.net");
    EXPECT_TRUE(VantorAppLoggerSettings::containsInstanceIdentify("tok@logs.example.net"));
    EXPECT_FALSE(VantorAppLoggerSettings::containsInstanceIdentify("other@logs.example.net"));
}

TEST(VantorTaskRunnerTest, SynchronousTasksRunOnTheirQueueAndInlineOnlyFromInsideIt)
{
    auto queue = platform::DispatchQueue::create("vantor.test.runner");
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    bool onQueue = false;
    // The test's own thread plays the main thread: it must wait for the queue, never run the task itself.
    runTask(*queue, false, [&] {
        ranOn = std::this_thread::get_id();
        onQueue = queue->isCurrent();
        // A synchronous task from inside the queue runs at once instead of waiting for itself.
        bool nestedRan = false;
        runTask(*queue, false, [&] { nestedRan = queue->isCurrent(); });
        EXPECT_TRUE(nestedRan);
    });
    EXPECT_TRUE(onQueue);
    EXPECT_NE(ranOn, caller);

    std::atomic<bool> asyncRan{false};
    runTask(*queue, true, [&] { asyncRan = true; });
    runTask(*queue, false, [] {}); // the serial queue has run the earlier task by now
    EXPECT_TRUE(asyncRan);
}

} // namespace
