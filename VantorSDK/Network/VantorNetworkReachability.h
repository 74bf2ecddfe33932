#pragma once

#include <cstdint>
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
};
