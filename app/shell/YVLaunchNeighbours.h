#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// What the launch asks of the parts that come after it: the notice manager, the network monitor, the
// open-with helper, the login request and the file-manager extension. live() gives the program's (each a
// least form until its own part lands, logged); tests record.
struct YVLaunchNeighbours
{
    // The one fact of the update notice the launch decides on.
    struct UpdateNotice
    {
        bool forceUpdate = false;
    };
    // Called once, on any thread, with the update notice before login or none.
    using UpdateAnswer = std::function<void(std::optional<UpdateNotice>)>;

    // The reachability monitor's status-change notification.
    static constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

    std::function<void()> loadReadNoticeList;
    std::function<void(UpdateAnswer)> getUpdateNoticeBeforeLogin;
    std::function<void()> downLoadAndInstall;
    std::function<void()> startRequestTimer;
    std::function<bool()> isNetworkReachable;
    // Starts watching the network; changes are posted as the reachability notification while the
    // returned observation lives.
    std::function<std::shared_ptr<void>()> startReachabilityMonitor;
    // Starts the file-launch helper and opens its ports.
    std::function<void()> readyForHybrid;
    // `loginYorvi:` with no sender.
    std::function<void()> loginYorvi;
    std::function<void()> turnOnFinderSyncExtension;
    std::function<void()> redirectLogToDocumentFolder;
    // Connects to the access-control extension and records its status.
    std::function<void()> servicesReady;

    static YVLaunchNeighbours live();
};
