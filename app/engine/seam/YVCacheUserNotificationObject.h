#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// One lock or unlock notice waiting for its burst, or one shown notice that is to disappear.
struct YVCacheUserNotificationObject
{
    static constexpr std::int32_t kLocked = 1;
    static constexpr std::int32_t kUnlocked = 2;

    // 1 locked, 2 unlocked; any other kind posts nothing.
    std::int32_t locktype = 0;
    std::string userNotificationIdentifier;
    std::string fileName;
    std::string handleByUserName;
    std::chrono::steady_clock::time_point startDate;
};

// Hears a click on a notice with buttons: YES for its second ("action") button, NO for the notice or its
// first button.
class YVUserNotificationActionDelegate
{
public:
    virtual ~YVUserNotificationActionDelegate() = default;
    virtual void didReceiveButtonClickAction(bool action) = 0;
};
