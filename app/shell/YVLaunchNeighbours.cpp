/*
 * Builds the table of callbacks the launch works through, binding its entries to the program's
 * shared objects. Most entries forward a call at once. The update entries also share one slot, so
 * a notice fetched before login is still there when the install starts, and the network entry
 * turns monitor reports into notifications of changed status.
 */
#include "app/shell/YVLaunchNeighbours.h"

#include "app/engine/seam/YVAppDelegate.h"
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

#include <cstdint>
#include <memory>

namespace {

// The notice service's update notice before login, kept for the update that a forced one starts.
void askNoticeServiceForUpdate(const std::shared_ptr<std::optional<YVNoticeModel>>& kept,
                               const YVLaunchNeighbours::UpdateAnswer& answer)
{
    // The notice is stored before the answer goes out, so an answer that starts the install
    // straight away already finds it. A result of none is stored too and empties the slot.
    YVNoticeManager::shareNoticeManager().getUpdateNoticeBeforeLogin(
        [kept, answer](std::optional<YVNoticeModel> notice) {
            *kept = notice;
            if (!notice)
                return answer(std::nullopt);
            // Only the forced flag is passed on; the whole notice stays in the slot for
            // downLoadAndInstall.
            answer(YVLaunchNeighbours::UpdateNotice{notice->forceUpdate()});
        });
}

} // namespace

namespace {

std::int64_t reachabilityStatus(platform::Reachability::Status status)
{
    switch (status) {
    case platform::Reachability::Status::NotReachable:
        return 0;
    case platform::Reachability::Status::Reachable:
        return 1;
    case platform::Reachability::Status::Unknown:
        break;
    }
    return -1;
}

} // namespace

YVLaunchNeighbours YVLaunchNeighbours::live()
{
    YVLaunchNeighbours neighbours;
    // Answers and timers reach the manager on the main queue.
    auto& notices = YVNoticeManager::shareNoticeManager();
    // Each call of live() makes its own slot, while copies of one table share it.
    auto updateNotice = std::make_shared<std::optional<YVNoticeModel>>();
    neighbours.loadReadNoticeList = [&notices] { notices.loadReadNoticeList(); };
    neighbours.getUpdateNoticeBeforeLogin = [updateNotice](const UpdateAnswer& answer) {
        askNoticeServiceForUpdate(updateNotice, answer);
    };
    // The slot is read when the install is called, not here; it is empty if no notice has come.
    neighbours.downLoadAndInstall = [&notices, updateNotice] { notices.downLoadAndInstall(*updateNotice); };
    neighbours.startRequestTimer = [&notices] { notices.startRequestTimer(); };
    neighbours.isNetworkReachable = [] {
        const auto* monitor = platform::Reachability::shared();
        // Only a definite NotReachable counts as offline: a missing monitor or an Unknown status
        // lets the launch go on as if online.
        return !monitor || monitor->status() != platform::Reachability::Status::NotReachable;
    };
    neighbours.startReachabilityMonitor = []() -> std::shared_ptr<void> {
        // Reports arrive on the main queue.
        // Reports arrive on the main queue; only a change of reachability is posted, as "status" -1 (unknown),
        // 0 (not reachable) or 1 (reachable).
        auto& monitor = platform::NetlinkMonitor::shared();
        // Seeded before observing, so a first report that repeats the current status is not
        // posted. Starting at 1, the reports 1, 0, 0, 1 post 0 and then 1.
        auto last = std::make_shared<std::int64_t>(reachabilityStatus(monitor.status()));
        return monitor.observe([&monitor, last](const platform::NetworkChange&) {
            const std::int64_t status = reachabilityStatus(monitor.status());
            if (status == *last)
                return;
            *last = status;
            platform::NotificationCenter::defaultCenter().post(YVLaunchNeighbours::kReachabilityChangedNotification,
                                                               {{"status", status}});
        });
    };
    neighbours.readyForHybrid = [] {
        // The login status is looked up whenever the bridge asks, so a later login is seen.
        // Installing comes first, since it yields the bridge that is then launched and connected.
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
