#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class DispatchQueue;
class PortSender;
} // namespace platform

// The application's end of the helper service: one-way calls over the service's port, one frame kind
// per operation. Calls return at once; a serial queue sends them in order, what waited meanwhile together (a call
// that finds it idle waits 25 ms for those that follow, so a steady run of badges does not wake a
// thread for each). When the
// service is not running, `startService` (when given) is asked to start it and, when it did, the call waits briefly for
// it. A lost connection is made again (starting the service when needed) at the next call; `greeting`, when given,
// names a message sent first on every connection made after a lost one (the application's sync root).
// While the service stays unreachable, calls are dropped with one log line per outage. Badges travel in batches to a
// service that says it takes them (asked once per connection), else one message each.
class FinderHelperProxy
{
public:
    // The first payload byte tells the operation.
    static constexpr char kSendMessageFrame = 'M';
    static constexpr char kRenameFrame = 'R';
    // Badges, as FinderSyncTool::appendBadgeRecord writes them, each as message 0 of that path and status.
    static constexpr char kBadgeBatchFrame = 'B';
    // A request: the service answers with the frame kinds it takes beyond 'M' and 'R' ("B"); a service older than
    // batches answers the empty text, and gets each badge as a message 0 of its own.
    static constexpr char kAskFramesFrame = '?';

    struct Greeting
    {
        std::string text;
        std::int32_t messageId = 0;
    };

    explicit FinderHelperProxy(std::function<bool()> startService = {},
                               std::function<std::optional<Greeting>()> greeting = {});
    ~FinderHelperProxy();
    FinderHelperProxy(const FinderHelperProxy&) = delete;
    FinderHelperProxy& operator=(const FinderHelperProxy&) = delete;

    void sendMessage(const std::string& text, std::int32_t messageId);
    // One path's badge (the path UTF-8), as message 0 with that path and status would carry it. Badges that
    // follow each other travel together, up to one packet of the channel to a frame: a pass badges every item,
    // and the service then reads, hands over and parses one frame for hundreds of them.
    void sendBadge(std::string_view path, std::uint16_t status);
    void migrateDataAfterRenameFolder(const std::string& folderPath, const std::string& destFolderPath);
    // True while a connection to the service is open.
    bool isConnected() const;
    // Sends the calls made before without waiting longer and waits until they went out; false when `bound` passed
    // first.
    bool waitUntilSent(std::chrono::milliseconds bound);

    // The connection, owned by the queue; queued calls hold it, never the proxy.
    struct Connection;

private:
    void sendFrame(std::string payload, std::int32_t id);

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<platform::DispatchQueue> queue_;
};
