#pragma once

#include "platform/core/NotificationCenter.h"

#include <chrono>
#include <memory>
#include <vector>

// Renews the web session when an answer said it expired (`YVRrefreshCookieErrorNotification`, posted for
// 2002 at the upload check, between parts or on any drive request): the session's cookie is refreshed on
// the auth host and the new cookie kept, so the failed item's retry finds a valid session and the transfer
// goes on. One renewal at a time, and none again within a short quiet time, so a burst of refused requests
// makes one refresh. The outcome is one line on standard output (renewed) or standard error (refused).
class YVHeadlessSessionRenewal
{
public:
    explicit YVHeadlessSessionRenewal(std::chrono::milliseconds quiet = std::chrono::seconds(5));
    ~YVHeadlessSessionRenewal();
    YVHeadlessSessionRenewal(const YVHeadlessSessionRenewal&) = delete;
    YVHeadlessSessionRenewal& operator=(const YVHeadlessSessionRenewal&) = delete;

private:
    struct State;

    std::shared_ptr<State> state_;
    std::vector<platform::NotificationToken> tokens_;
};
