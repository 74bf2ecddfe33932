#pragma once

// The application's end of the open-with channel as the helper's tests play it: a connector on the
// application's port that records what the helper sends, and messages to the helper's port.

#include "app/finder/FinderChannelNames.h"
#include "app/finder/OpenWithConnector.h"
#include "platform/channel/PortSender.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchtest {

struct Message
{
    std::int32_t id;
    std::string text;
    bool operator==(const Message&) const = default;
};
using Messages = std::vector<Message>;

// The id the helper's "launched" goes out with: its connector's first.
inline constexpr std::int32_t kLaunchedId = OpenWithConnector::kFirstMessageId;

class ApplicationEnd
{
public:
    ApplicationEnd() : connector_(OpenWithConnector::create(OpenWithConnector::Role::Application))
    {
        connector_->observeFinderMessage([this](const std::optional<std::string>& text, std::int32_t id) {
            std::lock_guard lock(mutex_);
            received_.push_back({id, text.value_or("(none)")});
            changed_.notify_all();
            return std::optional<std::string>("success");
        });
        connector_->connect();
    }
    ~ApplicationEnd() { connector_->disconnect(); }

    // The helper's reply to one message; "(nobody listens)" or "(no reply)" when there was none.
    static std::string ask(std::string_view text, std::int32_t id)
    {
        auto helper = platform::PortSender::lookup(finder_channel::kOpenWithClientPortName);
        if (!helper)
            return "(nobody listens)";
        return helper.value()->send(text, id, std::chrono::seconds(5)).text.value_or("(no reply)");
    }

    // Waits (bounded) until `count` messages came; all of them.
    Messages waitForMessages(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return received_.size() >= count; });
        return received_;
    }
    Messages received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        received_.clear();
    }

private:
    std::shared_ptr<OpenWithConnector> connector_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Messages received_;
};

} // namespace launchtest
