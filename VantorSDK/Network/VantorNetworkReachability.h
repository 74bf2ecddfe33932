#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Whether a network path exists, as the machine's network monitor (platform/http Reachability) sees it:
// -1 unknown (no monitor or no report yet), 0 not reachable, 2 reachable. Status 1 (cellular) never occurs.
class VantorNetworkReachability
{
public:
    static constexpr int64_t kUnknown = -1;
    static constexpr int64_t kNotReachable = 0;
    static constexpr int64_t kCellular = 1;
    static constexpr int64_t kWiFi = 2;

    static VantorNetworkReachability& sharedManager();

    int64_t networkReachabilityStatus() const;
    // "Unknown", "NotReachable", "Cellular" or "Wi-Fi".
    static std::string stringValueOfNetworkStatus(int64_t status);
    std::string stringValueOfNetworkStatus() const { return stringValueOfNetworkStatus(networkReachabilityStatus()); }

    using StatusChangeBlock = std::function<void(int64_t status)>;
    // Called with the new status whenever the machine's network monitor reports a change of it.
    void setReachabilityStatusChangeBlock(StatusChangeBlock block);
    // Watches the machine's network monitor (rtnetlink); reports arrive on the main queue.
    void startMonitoring();
    // Hands the status of now to the change block when it differs from the last one handed (tests call it).
    void reportStatus(int64_t status);

private:
    std::mutex mutex_;
    StatusChangeBlock block_;
    int64_t lastStatus_ = kUnknown;
    std::shared_ptr<void> observation_;
};
