#pragma once

// The local drive service behind the process's shared HTTP transport, so the drive target and the network
// facade reach it through the one shared request provider under the production host names; a pumped
// main queue; the login session's cookies; and no resource location.

#include "app/engine/YVCoreSyncController.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/session/YVLoginCookieManager.h"
#include "platform/core/MainQueue.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>


namespace yvtest {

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

    DriveServiceControl& control() { return service_.control(); }
    std::string root() { return control().personalRootKey(); }

    TempDir data_{"yv-drive-target"};
    LocalDriveService service_;
    platform::PumpedMainQueue mainQueue_;
};

} // namespace yvtest
