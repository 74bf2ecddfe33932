#pragma once

// The local drive service behind the process's shared HTTP transport, so the drive target and the network
// facade reach it through the one shared request provider under the production host names; a pumped
// main queue; the login session's cookies; and no resource location.

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/core/MainQueue.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace yvtest {

// What one callback call of the network facade handed back, and whether on the main thread.
template <class T> struct Reply
{
    std::mutex mutex;
    std::optional<T> value;
    std::optional<YVNetworkError> error;
    bool onMain = false;
    std::atomic<int> calls{0};

    std::function<void(const T&)> success()
    {
        return [this](const T& v) {
            std::lock_guard lock(mutex);
            value = v;
            onMain = platform::MainQueue::shared().isMainThread();
            ++calls;
        };
    }
    YVNetwork::FailureBlock failure()
    {
        return [this](const YVNetworkError& e) {
            std::lock_guard lock(mutex);
            error = e;
            onMain = platform::MainQueue::shared().isMainThread();
            ++calls;
        };
    }
};

class DriveTargetFixture : public ::testing::Test
{
protected:
    DriveTargetFixture() : service_(LocalDriveServiceOptions{data_.path() / "service"})
    {
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        platform::MainQueue::setShared(&mainQueue_);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"PEMRA_LOC", "kr"}});
        YVNetworkConfig::clearResourceLocation();
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
    }

    ~DriveTargetFixture() override
    {
        // The service closes the connections the shared transport keeps open and ends.
        service_.stop();
        mainQueue_.runPending();
        platform::MainQueue::setShared(nullptr);
        YVLoginCookieManager::clearCookies();
        YVNetworkConfig::clearResourceLocation();
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        platform::HttpTransport::shared().setSettings({});
    }

    // Pumps the main queue until the reply arrived.
    template <class T> bool await(Reply<T>& reply)
    {
        // Read under the reply's lock: once it is taken here, the callback is done with the reply.
        return mainQueue_.runUntil(
            [&] {
                std::lock_guard lock(reply.mutex);
                return reply.calls.load() > 0;
            },
            std::chrono::seconds(20));
    }

    DriveServiceControl& control() { return service_.control(); }
    std::string root() { return control().personalRootKey(); }

    TempDir data_{"yv-drive-target"};
    LocalDriveService service_;
    platform::PumpedMainQueue mainQueue_;
};

} // namespace yvtest
