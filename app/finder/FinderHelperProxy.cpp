/*
 * Sends text messages and folder renames to the helper service without making the caller wait for
 * the connection. Public calls build a frame, whose first character tells its kind, and queue it;
 * the queued block then connects if needed, starting the service when nobody answers, and sends.
 * The connection state is shared with the queued blocks, which alone touch it after construction,
 * except for the atomic flag that isConnected() reads. Delivery is best effort: a message that
 * fails again after one reconnect is dropped.
 */
#include "app/finder/FinderHelperProxy.h"

#include "app/finder/FinderChannelNames.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/PortSender.h"
#include "platform/dispatch/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <utility>

namespace {

constexpr auto kServiceStartBound = std::chrono::seconds(2);
constexpr auto kServiceStartPoll = std::chrono::milliseconds(20);
constexpr auto kProxySendBound = std::chrono::seconds(5);

} // namespace

struct FinderHelperProxy::Connection
{
    bool ensureConnected();
    void send(const std::string& payload, std::int32_t id);

    std::function<bool()> startService;
    std::function<std::optional<Greeting>()> greeting;
    std::unique_ptr<platform::PortSender> service;
    // A connection was lost or never made: the next one is greeted, and the outage was logged once.
    bool lost = false;
    // Limits the log to one warning per outage, however many messages are dropped, and lets the
    // next success log the recovery.
    bool outageLogged = false;
    // Mirrors `service` for other threads.
    std::atomic<bool> connected{false};
};

bool FinderHelperProxy::Connection::ensureConnected()
{
    // A held connection is used without asking the socket first: a send to a service that ended fails,
    // and send() then connects again and resends, so a badge costs one system call instead of two.
    if (service)
        return true;
    auto found = platform::PortSender::lookup(finder_channel::kHelperServiceName);
    // The service is started just for NoPeer; another lookup error goes straight to the outage
    // branch. An empty `startService` is tested first because calling it would throw.
    if (!found && found.status() == platform::ChannelStatus::NoPeer && startService && startService()) {
        const auto deadline = std::chrono::steady_clock::now() + kServiceStartBound;
        // The wait blocks the queue and not the caller; it ends early on success or on an error
        // other than NoPeer.
        while (!found && found.status() == platform::ChannelStatus::NoPeer &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kServiceStartPoll);
            found = platform::PortSender::lookup(finder_channel::kHelperServiceName);
        }
    }
    if (!found) {
        service.reset();
        connected = false;
        lost = true;
        if (!outageLogged)
            platform::ChannelLog::write(platform::ChannelLog::Level::Warning,
                                        "helper service unreachable, messages dropped: " + found.error().message);
        outageLogged = true;
        return false;
    }
    service = std::move(found.value());
    connected = true;
    if (outageLogged)
        platform::ChannelLog::write(platform::ChannelLog::Level::Info, "helper service reachable again");
    outageLogged = false;
    // The exchange comes first so the flag is cleared even without a greeting function. The
    // greeting goes out here, ahead of the message that caused the reconnect.
    if (std::exchange(lost, false) && greeting) {
        if (const auto first = greeting())
            service->sendOneWay(std::string(1, kSendMessageFrame) + first->text, first->messageId, kProxySendBound);
    }
    return true;
}

void FinderHelperProxy::Connection::send(const std::string& payload, std::int32_t id)
{
    if (!ensureConnected())
        return;
    if (service->sendOneWay(payload, id, kProxySendBound) == platform::ChannelStatus::Ok)
        return;
    // The service went away: one new connection (and start) for this call.
    service.reset();
    connected = false;
    lost = true;
    // `lost` is already set, so the new connection is greeted before the resend. The result is not
    // looked at: there is no third try.
    if (ensureConnected())
        service->sendOneWay(payload, id, kProxySendBound);
}

FinderHelperProxy::FinderHelperProxy(std::function<bool()> startService,
                                     std::function<std::optional<Greeting>()> greeting)
    : connection_(std::make_shared<Connection>()), queue_(platform::DispatchQueue::create("FinderHelperProxy.send"))
{
    connection_->startService = std::move(startService);
    connection_->greeting = std::move(greeting);
}

FinderHelperProxy::~FinderHelperProxy()
{
    // The connection closes once the calls queued before went out.
    queue_->async([connection = connection_] { connection->service.reset(); });
    // The wait is bounded; blocks still pending after it hold their own reference to the
    // connection, so its state outlives the proxy.
    waitUntilSent(kProxySendBound);
}

void FinderHelperProxy::sendMessage(const std::string& text, std::int32_t messageId)
{
    sendFrame(std::string(1, kSendMessageFrame) + text, messageId);
}

void FinderHelperProxy::migrateDataAfterRenameFolder(const std::string& folderPath, const std::string& destFolderPath)
{
    const nlohmann::json paths = nlohmann::json::array({folderPath, destFolderPath});
    std::string text;
    // dump() throws on text that is not valid UTF-8, which a Linux path may contain; the rename is
    // then logged and dropped.
    try {
        text = paths.dump();
    } catch (const nlohmann::json::exception&) {
        platform::ChannelLog::write(platform::ChannelLog::Level::Error, "rename paths are not UTF-8, not sent");
        return;
    }
    sendFrame(std::string(1, kRenameFrame) + text, 0);
}

void FinderHelperProxy::sendFrame(const std::string& payload, std::int32_t id)
{
    // Captures copies and the shared connection instead of `this`, so the block does not depend on
    // the proxy's lifetime.
    queue_->async([connection = connection_, payload, id] { connection->send(payload, id); });
}

bool FinderHelperProxy::isConnected() const
{
    return connection_->connected.load();
}

bool FinderHelperProxy::waitUntilSent(std::chrono::milliseconds bound)
{
    // An empty block queued behind the earlier ones: once it has run, they are done. False means
    // the bound passed first, and says nothing about whether the sends succeeded.
    return queue_->sync([] {}, bound);
}
