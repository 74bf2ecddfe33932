#include "app/engine/seam/YVCoreSyncController.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/channel/PortListener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// With the guard stopped (nothing listens on its socket), each status question answers false, and soon.
TEST(GuardStatusTest, TheQuestionsAnswerFalseWithinASecondWhenTheGuardIsStopped)
{
    yvtest::TempDir dir("yvguardstatus");
    YVESConnector connector((dir / "guard.sock").string(), [](const platform::PeerCredentials&) { return true; });
    YVESConnector::setShared(&connector);
    auto& controller = YVCoreSyncController::sharedInstance();
    for (const char* question : {"link", "full disk access"}) {
        SCOPED_TRACE(question);
        const auto started = std::chrono::steady_clock::now();
        const bool answer = std::string(question) == "link" ? controller.getESExtensionStatus()
                                                            : controller.getFullDiskPermissionStatus();
        EXPECT_FALSE(answer);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1100ms);
    }
    controller.connectSystemExtensionIfNeed();
    EXPECT_FALSE(controller.getESExtensionStatus());
    YVESConnector::setShared(nullptr);
}

// A guard that takes too long to answer reads as no full disk access, within the same second.
TEST(GuardStatusTest, ASlowGuardReadsAsNoFullDiskAccess)
{
    yvtest::TempDir dir("yvguardstatus");
    platform::ListenerOptions options;
    options.socketPath = (dir / "guard.sock").string();
    auto listener = platform::PortListener::listenWithSource(
        SystemExtensionSupports::XPC_CONNECTION_KEY,
        [](const platform::PeerMessageSource&, const std::optional<std::string>&, std::int32_t) {
            std::this_thread::sleep_for(1500ms);
            return std::string("1");
        },
        options);
    ASSERT_TRUE(listener) << listener.error().message;
    YVESConnector connector(options.socketPath, [](const platform::PeerCredentials&) { return true; });
    connector.connect();
    YVESConnector::setShared(&connector);
    auto& controller = YVCoreSyncController::sharedInstance();
    EXPECT_TRUE(controller.getESExtensionStatus());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(controller.getFullDiskPermissionStatus());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1100ms);
    YVESConnector::setShared(nullptr);
    // The slow reply is still owed to the connector's task; it ends before the listener goes.
    std::this_thread::sleep_for(1600ms);
}

} // namespace
