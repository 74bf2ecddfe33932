/*
 * Keeps one badge helper per application connection and turns incoming frames into calls on it. A
 * connection's number selects its helper in `helpers_`; on close the helper moves to `closing_`,
 * where the main loop polls it until its work is done. `closing_`, the closing time and the count
 * are shared between the listener's thread and the main loop, so they are locked or atomic, while
 * `helpers_` has no lock.
 */
#include "xpc-service/ServiceDelegate.h"

#include "app/finder/channel/FinderHelperProxy.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "app/finder/channel/YVFinderHelper.h"
#include "platform/channel/ChannelLog.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace {

// Applies to each helper in turn, so three busy helpers can hold up shutdown for 15 seconds.
constexpr auto kHelperDrainBound = std::chrono::seconds(5);

} // namespace

void ServiceDelegate::shouldAcceptNewConnection(std::uint64_t connection, const platform::PeerCredentials& peer)
{
    // The listener's peer check already let only this user's processes through.
    helpers_[connection] = YVFinderHelper::create();
    ++connectionCount_;
    platform::ChannelLog::write(platform::ChannelLog::Level::Info,
                                "application connected, pid " + std::to_string(peer.pid));
}

void ServiceDelegate::connectionClosed(std::uint64_t connection)
{
    const auto helper = helpers_.find(connection);
    // An unknown number leaves the count alone, so it cannot wrap below zero.
    if (helper == helpers_.end())
        return;
    {
        // Released here, its queued badges would be dropped: the frames came before the close.
        std::lock_guard lock(closingMutex_);
        closing_.push_back(std::move(helper->second));
    }
    helpers_.erase(helper);
    {
        std::lock_guard lock(timeMutex_);
        lastConnectionEnd_ = std::chrono::steady_clock::now();
    }
    --connectionCount_;
}

std::string ServiceDelegate::handleFrame(std::uint64_t connection, const std::optional<std::string>& payload,
                                         std::int32_t id)
{
    // Answered before the lookup, as the reply depends on no helper.
    if (payload && *payload == std::string(1, FinderHelperProxy::kAskFramesFrame))
        return std::string(1, FinderHelperProxy::kBadgeBatchFrame);
    const auto helper = helpers_.find(connection);
    // The empty check must come first: `substr(1)` throws on an empty view. A one-byte frame
    // passes and has empty arguments.
    if (helper == helpers_.end() || !payload || payload->empty())
        return {};
    const std::string_view arguments = std::string_view(*payload).substr(1);
    switch ((*payload)[0]) {
    case FinderHelperProxy::kSendMessageFrame:
        helper->second->sendMessage(std::string(arguments), id);
        break;
    case FinderHelperProxy::kBadgeBatchFrame: {
        YVFinderHelper& badges = *helper->second;
        std::string path;
        // Records are applied as they are read, so those ahead of a fault stay in effect.
        const bool whole =
            FinderSyncTool::readBadgeRecords(arguments, [&](std::string_view each, std::uint16_t status) {
                path.assign(each);
                badges.badgeUpdate(path, status);
            });
        if (!whole)
            platform::ChannelLog::write(platform::ChannelLog::Level::Warning,
                                        "a batch of badges ends in a fault, the rest dropped");
        badges.liftWaitingFolders();
        break;
    }
    case FinderHelperProxy::kRenameFrame: {
        // Expects a JSON array such as ["/a/old", "/a/new"]; any other shape is ignored without a
        // reply or log line.
        const auto paths = FinderSyncTool::objWithJsonString(std::string(arguments));
        if (paths && paths->is_array() && paths->size() == 2 && (*paths)[0].is_string() && (*paths)[1].is_string())
            helper->second->migrateDataAfterRenameFolder((*paths)[0].get<std::string>(),
                                                         (*paths)[1].get<std::string>());
        break;
    }
    default:
        break;
    }
    return {};
}

std::chrono::steady_clock::time_point ServiceDelegate::lastConnectionEnd() const
{
    std::lock_guard lock(timeMutex_);
    return lastConnectionEnd_;
}

bool ServiceDelegate::releaseFinishedHelpers()
{
    std::lock_guard lock(closingMutex_);
    std::erase_if(closing_, [](const std::shared_ptr<YVFinderHelper>& helper) {
        // A zero bound makes this a poll, so the lock is not held for a helper's remaining work.
        return helper->waitUntilIdle(std::chrono::milliseconds(0));
    });
    return !closing_.empty();
}

// `helpers_` is walked without a lock, so the listener must be invalidated beforehand, as `main`
// does.
void ServiceDelegate::releaseHelpers(bool drain)
{
    std::vector<std::shared_ptr<YVFinderHelper>> closing;
    {
        std::lock_guard lock(closingMutex_);
        // Taking the list out keeps the mutex free during the waits below; these helpers are
        // released when the local vector ends.
        closing.swap(closing_);
    }
    if (drain) {
        for (auto& [connection, helper] : helpers_)
            helper->waitUntilIdle(kHelperDrainBound);
        for (const auto& helper : closing)
            helper->waitUntilIdle(kHelperDrainBound);
    }
    helpers_.clear();
    connectionCount_ = 0;
}
