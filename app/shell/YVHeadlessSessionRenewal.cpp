/*
 * Answers the notification of an expired session with one cookie refresh. The observer claims the
 * shared State, starts the refresh, and whichever callback ends it releases the claim and prints
 * the outcome. A notification that finds the claim taken, or comes too soon after the last
 * refresh, is dropped and not queued.
 */
#include "app/shell/YVHeadlessSessionRenewal.h"

#include "app/logging/YVLog.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVAppNotifications.h"
#include "platform/core/TextEscape.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <mutex>
#include <optional>

struct YVHeadlessSessionRenewal::State
{
    std::mutex mutex;
    bool running = false;
    // Empty until a first renewal has ended, so the first one is never held back.
    std::optional<std::chrono::steady_clock::time_point> lastEnd;
    std::chrono::milliseconds quiet{0};

    // Claims the one renewal; false while one runs or the last ended within the quiet time.
    bool claim()
    {
        // Test and claim happen under one lock, so two threads cannot both start a refresh. With a
        // quiet time of 5 s and an end at second 10, a claim at second 14 fails and one at second
        // 15 succeeds.
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        if (running || (lastEnd && now - *lastEnd < quiet))
            return false;
        running = true;
        return true;
    }
    void release()
    {
        // The quiet time counts from the end of a refresh, a failed one included.
        std::lock_guard lock(mutex);
        running = false;
        lastEnd = std::chrono::steady_clock::now();
    }
};

YVHeadlessSessionRenewal::YVHeadlessSessionRenewal(std::chrono::milliseconds quiet) : state_(std::make_shared<State>())
{
    // Set before the observer is added, so that no notification is judged by the initial quiet
    // time of zero.
    state_->quiet = quiet;
    // The refresh answers after this object may be gone: the callbacks hold the state, not the object.
    tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        YVRrefreshCookieErrorNotification, [state = state_](const platform::Notification&) {
            if (!state->claim())
                return;
            YVLogInfo(YVLogCategoryApiResult, "the session expired; renewing it");
            YVServerDataModel::refreshCookieSuccess(
                [state](const nlohmann::json&) {
                    // Both callbacks must release: a claim left standing would block every later
                    // renewal.
                    state->release();
                    YVLogInfo(YVLogCategoryApiResult, "the session was renewed");
                    std::cout << "session renewed" << std::endl;
                },
                [state](const YVError& error) {
                    state->release();
                    std::cerr << "the session could not be renewed: "
                              << platform::text::escapeControls(error.description()) << std::endl;
                });
        }));
}

YVHeadlessSessionRenewal::~YVHeadlessSessionRenewal() = default;
