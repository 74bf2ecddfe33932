#pragma once

// The file-launch helper's end of the open-with channel, as the end-to-end tests play it: a connector on the
// helper's port that records what the program sends, and requests to the program's port with their answers.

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

namespace e2etest {

// The helper's end: records what the program sends it and asks the program as the helper does.
class HelperEnd
{
public:
    struct Message
    {
        std::int32_t id;
        std::string text;
        bool operator==(const Message&) const = default;
    };

    HelperEnd() : connector_(OpenWithConnector::create(OpenWithConnector::Role::Helper))
    {
        connector_->observeFinderMessage([this](const std::optional<std::string>& text, std::int32_t id) {
            std::lock_guard lock(mutex_);
            received_.push_back({id, text.value_or("(none)")});
            changed_.notify_all();
            return std::optional<std::string>("open with");
        });
        connector_->connect();
    }

    // The program's answer to one message.
    std::string ask(std::string_view text, std::int32_t id)
    {
        auto sender = platform::PortSender::lookup(finder_channel::kOpenWithHostPortName);
        if (!sender)
            return "(nobody listens)";
        return sender.value()->send(text, id, std::chrono::seconds(5)).text.value_or("(no reply)");
    }

    // Waits (bounded) until `count` messages came; all of them.
    std::vector<Message> waitForMessages(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return received_.size() >= count; });
        return received_;
    }
    std::vector<Message> received()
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
    std::vector<Message> received_;
};

} // namespace e2etest
