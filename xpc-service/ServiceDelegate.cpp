#include "xpc-service/ServiceDelegate.h"

#include "app/finder/channel/FinderHelperProxy.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "app/finder/channel/YVFinderHelper.h"
#include "platform/channel/ChannelLog.h"

#include <nlohmann/json.hpp>

namespace {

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

void ServiceDelegate::handleFrame(std::uint64_t connection, const std::optional<std::string>& payload, std::int32_t id)
{
    const auto helper = helpers_.find(connection);
    if (helper == helpers_.end() || !payload || payload->empty())
        return;
    const std::string arguments = payload->substr(1);
    switch ((*payload)[0]) {
    case FinderHelperProxy::kSendMessageFrame:
        helper->second->sendMessage(arguments, id);
        break;
    case FinderHelperProxy::kRenameFrame: {
        const auto paths = FinderSyncTool::objWithJsonString(arguments);
        if (paths && paths->is_array() && paths->size() == 2 && (*paths)[0].is_string() && (*paths)[1].is_string())
            helper->second->migrateDataAfterRenameFolder((*paths)[0].get<std::string>(),
                                                         (*paths)[1].get<std::string>());
        break;
    }
    default:
        break;
    }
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
        return helper->waitUntilIdle(std::chrono::milliseconds(0));
    });
    return !closing_.empty();
}

void ServiceDelegate::releaseHelpers(bool drain)
{
    std::vector<std::shared_ptr<YVFinderHelper>> closing;
    {
        std::lock_guard lock(closingMutex_);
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
