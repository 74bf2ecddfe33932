#pragma once

// One end of the open-with channel as the tests play it: a connector in the helper's or the application's
// role that records what the other end sends it, and requests to the other end's port with their answers.
// The end-to-end tests play the file-launch helper (HelperEnd); the helper's tests play the application.

#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/OpenWithConnector.h"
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

class OpenWithEnd
{
public:
    struct Message
    {
        std::int32_t id;
        std::string text;
        bool operator==(const Message&) const = default;
    };

    // Answers every message with `reply`.
    OpenWithEnd(OpenWithConnector::Role role, std::string reply) : connector_(OpenWithConnector::create(role))
    {
        connector_->observeFinderMessage(
            [this, reply = std::move(reply)](const std::optional<std::string>& text, std::int32_t id) {
                std::lock_guard lock(mutex_);
                received_.push_back({id, text.value_or("(none)")});
                changed_.notify_all();
                return std::optional<std::string>(reply);
            });
        connector_->connect();
    }
    ~OpenWithEnd() { connector_->disconnect(); }
    OpenWithEnd(const OpenWithEnd&) = delete;
    OpenWithEnd& operator=(const OpenWithEnd&) = delete;

    // The other end's answer to one message.
    std::string ask(std::string_view text, std::int32_t id) { return askPort(connector_->peerPortName(), text, id); }
    // The answer of the listener on `port`; "(nobody listens)" or "(no reply)" when there was none.
    static std::string askPort(const std::string& port, std::string_view text, std::int32_t id)
    {
        auto sender = platform::PortSender::lookup(port);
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

// The helper's end: records what the program sends it and asks the program as the helper does.
class HelperEnd : public OpenWithEnd
{
public:
    HelperEnd() : OpenWithEnd(OpenWithConnector::Role::Helper, "open with") {}
};

} // namespace e2etest
