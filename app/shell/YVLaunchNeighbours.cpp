#include "app/shell/YVLaunchNeighbours.h"

#include "app/engine/YVAppDelegate.h"
#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/finder/YVOpenWithChannelBridge.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVESConnector.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkError.h"
#include "app/session/YVLoginSDK.h"
#include "app/shell/YVHeadlessStart.h"
#include "platform/core/NotificationCenter.h"
#include "platform/http/Reachability.h"
#include "platform/net/NetlinkMonitor.h"

#include <memory>

namespace {

// The notice service's update notices before login. Which notice applies to the running version is the
// notice manager's to decide; until it lands the answer is logged and counts as no update.
void askNoticeServiceForUpdate(const YVLaunchNeighbours::UpdateAnswer& answer)
{
    auto& device = YVDevice::sharedDevice();
    YVNetwork::getNoticeListWithIsLogin(
        false, device.productName(), device.systemVersion(), device.appVersion(), "en", YVDevice::guid(),
        YVPreferences::getDomainID().value_or(""),
        [answer](const std::vector<YVNoticeModel>& notices) {
            YVLogInfo(YVLogCategoryNotice, "notices before login: {}", notices.size());
            answer(std::nullopt);
        },
        [answer](const YVNetworkError& error) {
            YVLogError(YVLogCategoryNotice, "notices before login failed: {}", error.description());
            answer(std::nullopt);
        });
}

} // namespace

YVLaunchNeighbours YVLaunchNeighbours::live()
{
    YVLaunchNeighbours neighbours;
    neighbours.loadReadNoticeList = [] {
        YVLogInfo(YVLogCategoryNotice, "no notice manager yet: read list not loaded");
    };
    neighbours.getUpdateNoticeBeforeLogin = askNoticeServiceForUpdate;
    neighbours.downLoadAndInstall = [] { YVLogInfo(YVLogCategoryUpgrade, "no update installer yet"); };
    neighbours.startRequestTimer = [] { YVLogInfo(YVLogCategoryNotice, "no notice manager yet: no hourly request"); };
    neighbours.isNetworkReachable = [] {
        const auto* monitor = platform::Reachability::shared();
        return !monitor || monitor->status() != platform::Reachability::Status::NotReachable;
    };
    neighbours.startReachabilityMonitor = []() -> std::shared_ptr<void> {
        // Reports arrive on the main queue.
        return platform::NetlinkMonitor::shared().observe([](const platform::NetworkChange& change) {
            platform::NotificationCenter::defaultCenter().post(YVLaunchNeighbours::kReachabilityChangedNotification,
                                                               {{"kinds", change.kinds()}});
        });
    };
    neighbours.readyForHybrid = [] {
        auto& openWith = YVHeadlessStart::installOpenWith([] { return ::YVAppDelegate::shared().loginStatus(); });
        openWith.launchOpenWIthApp();
        openWith.connectToOpenWith();
    };
    neighbours.loginYorvi = [] { YVLoginSDK::sharedSDK().showLoginPageWith(std::nullopt); };
    neighbours.turnOnFinderSyncExtension = [] { YVFinderSyncChannelBridge::turnOnFinderSyncExtension(); };
    neighbours.redirectLogToDocumentFolder = [] { YVCommonTool::redirectLogToDocumentFolder(); };
    neighbours.servicesReady = [] { YVESConnector::shareInstance().connect(); };
    return neighbours;
}
