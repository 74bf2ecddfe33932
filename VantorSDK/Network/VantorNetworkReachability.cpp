/*
 * Maps the platform monitor's state to the library's status numbers and passes changes to one
 * stored block. startMonitoring takes a first status as the baseline; after that, monitor reports
 * go through reportStatus, which drops repeats. mutex_ guards the block, the last status and the
 * observation.
 */
#include "VantorSDK/Network/VantorNetworkReachability.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "platform/http/Reachability.h"
#include "platform/net/NetlinkMonitor.h"

VantorNetworkReachability& VantorNetworkReachability::sharedManager()
{
    static VantorNetworkReachability shared;
    return shared;
}

int64_t VantorNetworkReachability::networkReachabilityStatus() const
{
    const auto* monitor = platform::Reachability::shared();
    if (!monitor)
        return kUnknown;
    switch (monitor->status()) {
    case platform::Reachability::Status::Reachable:
        return kWiFi;
    case platform::Reachability::Status::NotReachable:
        return kNotReachable;
    default:
        return kUnknown;
    }
}

std::string VantorNetworkReachability::stringValueOfNetworkStatus(int64_t status)
{
    switch (status) {
    case kUnknown:
        return VANTOR_UNKONWN;
    case kNotReachable:
        return "NotReachable";
    case kCellular:
        return "Cellular";
    default:
        return "Wi-Fi";
    }
}

void VantorNetworkReachability::setReachabilityStatusChangeBlock(StatusChangeBlock block)
{
    std::lock_guard lock(mutex_);
    block_ = std::move(block);
}

void VantorNetworkReachability::startMonitoring()
{
    std::lock_guard lock(mutex_);
    if (observation_)
        return;
    // Without this baseline a first report of the unchanged status would reach the block as a
    // change.
    lastStatus_ = networkReachabilityStatus();
    observation_ = platform::NetlinkMonitor::shared().observe(
        [this](const platform::NetworkChange&) { reportStatus(networkReachabilityStatus()); });
}

void VantorNetworkReachability::reportStatus(int64_t status)
{
    StatusChangeBlock block;
    {
        std::lock_guard lock(mutex_);
        // After 2, another 2 is dropped and 0 goes on; the status is stored even when no block is
        // set.
        if (status == lastStatus_)
            return;
        lastStatus_ = status;
        block = block_;
    }
    // Called with the lock released, so the block may itself call setReachabilityStatusChangeBlock
    // without a deadlock.
    if (block)
        block(status);
}
