#pragma once

// The nine parameters of one statistics request, made from an event at the moment of the click.

#include "app/logging/reporting/HubrixEvent.h"

#include <chrono>
#include <string>

struct HubrixEventParams
{
    HubrixEvent event;
    std::string sn;
    std::string t;
    std::string app;
    std::string ni;
    std::string nt;
    std::string cat;
    std::string act;
    std::string ln;
    std::string va;

    // With the device's facts and the click time `now`.
    static HubrixEventParams make(const HubrixEvent& event, std::chrono::system_clock::time_point now);
    // The product name in lower case with " explorer.mac" appended, every "drive" then removed.
    static std::string appName(const std::string& productName);
    // Microseconds since 1970, rounded half away from zero.
    static std::string microseconds(std::chrono::system_clock::time_point time);

    // False when the action or the area is "none": such a click is not sent.
    bool isSendable() const;
    // The error line of a click that is not sent: the fixed text, then the nine values in field order.
    std::string failureLine() const;
};
