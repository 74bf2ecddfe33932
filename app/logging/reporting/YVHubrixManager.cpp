/*
 * Turns a pair of page and event names into one request to the statistics service. The caller's
 * thread checks the names and builds the click; a queue job then sends it, and the outcome handler
 * only sorts out which failures get printed.
 */
#include "app/logging/reporting/YVHubrixManager.h"

#include "app/logging/YVLog.h"
#include "app/logging/reporting/HubrixApi.h"
#include "app/logging/reporting/HubrixEventParams.h"
#include "app/rest/YVNetworkProvider.h"

#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"

#include <cstdio>

YVHubrixManager& YVHubrixManager::shared()
{
    static platform::NoDestructor<YVHubrixManager> manager;
    return *manager;
}

YVHubrixManager::YVHubrixManager()
    : queue_(platform::DispatchQueue::create(kQueueLabel, platform::DispatchQueue::Kind::Concurrent))
{
}

void YVHubrixManager::addEventWithPage(const std::optional<std::string>& page, const std::optional<std::string>& event)
{
    if (!page || page->empty() || !event || event->empty())
        return;
    // The time is taken here, on the calling thread, so a wait in the queue does not shift the
    // click's time.
    const auto params =
        HubrixEventParams::make(HubrixEvent::fromNames(*page, *event), std::chrono::system_clock::now());
    if (!params.isSendable()) {
        YVLogError(YVLogCategoryHubrix, "{}", params.failureLine());
        return;
    }
    queue_->async([click = HubrixApi::clickOf(params)]() mutable {
        YVNetworkProvider::shared().sendUnprocessed(
            HubrixApi::make(std::move(click)), [](YVNetworkProvider::Outcome outcome) {
                // Only a request that could not be built or carried is printed; other kinds of
                // failure are dropped.
                if (outcome.ok() || (outcome.error().kind != YVNetworkError::Kind::Transport &&
                                     outcome.error().kind != YVNetworkError::Kind::RequestBuilding))
                    return;
                platform::MainQueue::shared().post(
                    [description = outcome.error().description()] { std::printf("%s\n", description.c_str()); });
            });
    });
}
