#include "VantorSDK/Network/VantorNetworkReachability.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "platform/http/Reachability.h"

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
