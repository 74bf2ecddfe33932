#include "app/shell/YVLaunchNeighbours.h"

#include "app/engine/YVAppDelegate.h"
#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/finder/YVOpenWithChannelBridge.h"
#include "app/foundation/YVCommonTool.h"
#include "app/localfolder/YVESConnector.h"
#include "app/logging/YVLog.h"
#include "app/session/YVLoginSDK.h"
#include "app/shell/YVHeadlessStart.h"
#include "app/shell/YVNoticeManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/http/Reachability.h"
#include "platform/net/NetlinkMonitor.h"

#include <memory>

namespace {

// The notice service's update notice before login, kept for the update that a forced one starts.
void askNoticeServiceForUpdate(const std::shared_ptr<std::optional<YVNoticeModel>>& kept,
                               const YVLaunchNeighbours::UpdateAnswer& answer)
{
    YVNoticeManager::shareNoticeManager().getUpdateNoticeBeforeLogin(
        [kept, answer](std::optional<YVNoticeModel> notice) {
            *kept = notice;
            if (!notice)
                return answer(std::nullopt);
            answer(YVLaunchNeighbours::UpdateNotice{notice->forceUpdate()});
        });
}

} // namespace

YVLaunchNeighbours YVLaunchNeighbours::live()
{
    YVLaunchNeighbours neighbours;
    // Answers and timers reach the manager on the main queue.
    auto& notices = YVNoticeManager::shareNoticeManager();
    auto updateNotice = std::make_shared<std::optional<YVNoticeModel>>();
    neighbours.loadReadNoticeList = [&notices] { notices.loadReadNoticeList(); };
    neighbours.getUpdateNoticeBeforeLogin = [updateNotice](const UpdateAnswer& answer) {
        askNoticeServiceForUpdate(updateNotice, answer);
    };
    neighbours.downLoadAndInstall = [&notices, updateNotice] { notices.downLoadAndInstall(*updateNotice); };
    neighbours.startRequestTimer = [&notices] { notices.startRequestTimer(); };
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
