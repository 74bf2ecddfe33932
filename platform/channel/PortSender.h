#pragma once

#include "platform/channel/ChannelTypes.h"
#include "platform/files/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

struct ChannelMessage;
namespace channel_frame {
class Assembler;
}

struct SenderOptions
{
    // Which listener is accepted; empty: one of this process's user only.
    PeerCheck peerCheck;
    // An explicit socket path instead of the name in the channel folder.
    std::string socketPath;
    // Messages the listener sends unasked (PortListener::post); when set, a thread of the sender waits
    // for them between requests and calls this on it.
    std::function<void(const std::optional<std::string>& text, std::int32_t id)> onMessage = {};
    // With onMessage: called once on that thread when the listener ends the connection (not after
    // invalidate()).
    std::function<void()> onClosed = {};
};

// A remote port: one connection to the listener of a name, kept while valid. Sends are serialised; a
// reply that comes after its time-out is discarded when the next reply is awaited.
class PortSender
{
public:
    struct Reply
    {
        ChannelStatus status = ChannelStatus::Ok;
        // The reply text; none when the reply's bytes are not UTF-8 or there was no reply.
        std::optional<std::string> text;
    };

    // Connects to the listener of `name`. NoPeer when nobody listens there, Refused when the listener
    // fails the peer check.
    static ChannelResult<std::unique_ptr<PortSender>> lookup(const std::string& name, SenderOptions options = {});

    ~PortSender();
    PortSender(const PortSender&) = delete;
    PortSender& operator=(const PortSender&) = delete;

    // A request: waits at most `timeout` for the whole exchange. Broken when the connection ended
    // (the sender is invalid from then on).
    Reply send(std::string_view text, std::int32_t id, std::chrono::milliseconds timeout);
    // A message without reply; `timeout` bounds the wait for room in the socket.
    ChannelStatus sendOneWay(std::string_view text, std::int32_t id,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));
    struct OneWay
    {
        std::string_view text;
        std::int32_t id = 0;
    };
    // Messages without reply, in order, several to a system call: a burst costs the kernel fewer
    // entries. `sent` counts those that went out; `timeout` bounds each message's wait for room, as
    // for one message alone.
    ChannelStatus sendOneWay(const std::vector<OneWay>& messages, std::size_t& sent,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // False once the connection ended or was invalidated.
    bool isValid() const;
    void invalidate();
    const std::string& socketPath() const { return path_; }

    struct Key
    {
    };
    // Use lookup(); the key keeps construction private while allowing make_unique.
    PortSender(Key, std::string path, UniqueFd fd);
    PortSender(Key, std::string path, UniqueFd fd, SenderOptions options);

private:
    ChannelStatus write(std::string_view text, std::int32_t id, std::uint8_t flags, std::uint32_t sequence,
                        std::chrono::steady_clock::time_point deadline);

    void watch();
    void deliver(std::vector<ChannelMessage>& messages);

    std::string path_;
    std::function<void(const std::optional<std::string>& text, std::int32_t id)> onMessage_;
    std::function<void()> onClosed_;
    UniqueFd watchFd_;
    UniqueFd wakeFd_;
    std::thread watcher_;
    mutable std::mutex mutex_;
    UniqueFd fd_;
    std::uint32_t sequence_ = 0;
    std::unique_ptr<channel_frame::Assembler> assembler_;
};

} // namespace platform
