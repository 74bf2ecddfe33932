/*
 * Gathers an event's codes, the device's facts and the click time into the nine text values of a
 * request, and decides whether they may be sent. The time comes from the caller, so the same event
 * and time give the same time value.
 */
#include "app/logging/reporting/HubrixEventParams.h"

#include "app/foundation/YVDevice.h"

#include <algorithm>
#include <cctype>
#include <cmath>

HubrixEventParams HubrixEventParams::make(const HubrixEvent& event, std::chrono::system_clock::time_point now)
{
    const auto code = event.code();
    auto& device = YVDevice::sharedDevice();
    // Filled in the order of the struct's fields, which must stay in step with this list.
    return HubrixEventParams{event,
                             code.sn,
                             "ev",
                             appName(device.productName()),
                             YVDevice::getUUID(),
                             microseconds(now),
                             code.cat,
                             code.act,
                             device.systemLanguage(),
                             "0.0.1_url"};
}

std::string HubrixEventParams::appName(const std::string& productName)
{
    std::string name = productName;
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    name.append(" explorer.mac");
    constexpr std::string_view kDrive = "drive";
    // Runs after the lowering, so "Drive" goes as well: "Yorvi Drive" becomes "yorvi
    // explorer.mac", with two blanks that requestURL later drops.
    for (auto at = name.find(kDrive); at != std::string::npos; at = name.find(kDrive, at))
        name.erase(at, kDrive.size());
    return name;
}

std::string HubrixEventParams::microseconds(std::chrono::system_clock::time_point time)
{
    const double seconds = std::chrono::duration<double>(time.time_since_epoch()).count();
    // 1.5 seconds after the epoch gives "1500000".
    return std::to_string(static_cast<std::int64_t>(std::llround(seconds * 1'000'000.0)));
}

bool HubrixEventParams::isSendable() const
{
    // The events of the HubrixEvent table have no area "none", so for them the action decides.
    return act != "none" && cat != "none";
}

std::string HubrixEventParams::failureLine() const
{
    std::string line = "build param fail please check";
    for (const auto* value : {&sn, &t, &app, &ni, &nt, &cat, &act, &ln, &va})
        line.append(*value);
    return line;
}
