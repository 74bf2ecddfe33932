#include "app/finder/channel/FinderHelperProxy.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/PortSender.h"
#include "platform/dispatch/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr auto kServiceStartBound = std::chrono::seconds(2);
constexpr auto kServiceStartPoll = std::chrono::milliseconds(20);
constexpr auto kProxySendBound = std::chrono::seconds(5);
// Frames taken from the waiting ones for one send.
constexpr std::size_t kFramesPerSend = 64;
// A frame that finds the queue idle waits this long for those that follow: while files are transferred their
// badges come a millisecond or so apart, and each would otherwise wake a thread of its own to be sent, and
// the helper service's threads to take it. A badge a few hundredths of a second late is not seen.
constexpr auto kGatherDelay = std::chrono::milliseconds(25);
// A batch of badges stays within one packet of the channel (64 KiB of payload).
constexpr std::size_t kBatchBytes = 60 * 1024;
// How long a new connection waits for the service to tell the frames it takes.
constexpr auto kAskFramesBound = std::chrono::seconds(2);

} // namespace

struct FinderHelperProxy::Connection
{
    struct Frame
    {
        std::string payload;
        std::int32_t id = 0;
    };

    bool ensureConnected();
    // Sends the frames (which it may change).
    void send(std::vector<Frame>& frames);
    // The frames as this service takes them: each badge of a batch as a message 0 of its own for a service that
    // takes no batches.
    void forService(std::vector<Frame>& frames) const;
    // Sends what waits; runs on the queue.
    void sendPending();

    std::function<bool()> startService;
    std::function<std::optional<Greeting>()> greeting;
    std::unique_ptr<platform::PortSender> service;
    // A connection was lost or never made: the next one is greeted, and the outage was logged once.
    bool lost = false;
    bool outageLogged = false;
    // Mirrors `service` for other threads.
    std::atomic<bool> connected{false};
    // The service answered that it takes batches of badges (one older than them answers nothing).
    bool takesBatches = false;
    // Frames waiting for the queue: a burst of badges (a whole pass) is one queued call and goes out
    // several frames to a system call, instead of a hand-off and a send for each. They are taken a
    // few at a time, so what went out is freed while the burst goes on.
    std::mutex pendingMutex;
    std::deque<Frame> pending;
    bool sendQueued = false;
    // The frames being sent; only the queue touches it.
    std::vector<Frame> sending;
};

bool FinderHelperProxy::Connection::ensureConnected()
{
    // A held connection is used without asking the socket first: a send to a service that ended fails,
    // and send() then connects again and resends, so a badge costs one system call instead of two.
    if (service)
        return true;
    auto found = platform::PortSender::lookup(finder_channel::kHelperServiceName);
    if (!found && found.status() == platform::ChannelStatus::NoPeer && startService && startService()) {
        const auto deadline = std::chrono::steady_clock::now() + kServiceStartBound;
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
    const platform::PortSender::Reply kinds = service->send(std::string(1, kAskFramesFrame), 0, kAskFramesBound);
    takesBatches = kinds.status == platform::ChannelStatus::Ok && kinds.text &&
                   kinds.text->find(kBadgeBatchFrame) != std::string::npos;
    if (outageLogged)
        platform::ChannelLog::write(platform::ChannelLog::Level::Info, "helper service reachable again");
    outageLogged = false;
    if (std::exchange(lost, false) && greeting) {
        if (const auto first = greeting())
            service->sendOneWay(std::string(1, kSendMessageFrame) + first->text, first->messageId, kProxySendBound);
    }
    return true;
}

void FinderHelperProxy::Connection::forService(std::vector<Frame>& frames) const
{
    const auto batch = [](const Frame& frame) { return frame.payload.front() == kBadgeBatchFrame; };
    if (takesBatches || std::none_of(frames.begin(), frames.end(), batch))
        return;
    std::vector<Frame> messages;
    for (Frame& frame : frames) {
        if (!batch(frame)) {
            messages.push_back(std::move(frame));
            continue;
        }
        FinderSyncTool::readBadgeRecords(std::string_view(frame.payload).substr(1),
                                         [&messages](std::string_view path, std::uint16_t status) {
                                             if (const auto text = FinderSyncTool::badgeUpdateText(path, status))
                                                 messages.push_back({kSendMessageFrame + *text, 0});
                                         });
    }
    frames.swap(messages);
}

void FinderHelperProxy::Connection::send(std::vector<Frame>& frames)
{
    if (frames.empty() || !ensureConnected())
        return;
    forService(frames);
    std::vector<platform::PortSender::OneWay> messages;
    messages.reserve(frames.size());
    for (const Frame& frame : frames)
        messages.push_back({frame.payload, frame.id});
    std::size_t sent = 0;
    if (service->sendOneWay(messages, sent, kProxySendBound) == platform::ChannelStatus::Ok)
        return;
    // The service went away: one new connection (and start) for the frames that did not go.
    service.reset();
    connected = false;
    lost = true;
    if (!ensureConnected())
        return;
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(sent));
    forService(frames);
    messages.clear();
    for (const Frame& frame : frames)
        messages.push_back({frame.payload, frame.id});
    service->sendOneWay(messages, sent, kProxySendBound);
}

void FinderHelperProxy::Connection::sendPending()
{
    for (;;) {
        sending.clear();
        {
            std::lock_guard lock(pendingMutex);
            if (pending.empty()) {
                sendQueued = false;
                return;
            }
            while (!pending.empty() && sending.size() < kFramesPerSend) {
                sending.push_back(std::move(pending.front()));
                pending.pop_front();
            }
        }
        send(sending);
    }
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
    // The connection closes once the frames given before went out (those still gathering too).
    queue_->async([connection = connection_] {
        connection->sendPending();
        connection->service.reset();
    });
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
    try {
        text = paths.dump();
    } catch (const nlohmann::json::exception&) {
        platform::ChannelLog::write(platform::ChannelLog::Level::Error, "rename paths are not UTF-8, not sent");
        return;
    }
    sendFrame(std::string(1, kRenameFrame) + text, 0);
}

void FinderHelperProxy::sendFrame(std::string payload, std::int32_t id)
{
    bool queueSend = false;
    {
        std::lock_guard lock(connection_->pendingMutex);
        connection_->pending.push_back({std::move(payload), id});
        queueSend = !std::exchange(connection_->sendQueued, true);
    }
    if (queueSend)
        queue_->after(kGatherDelay, [connection = connection_] { connection->sendPending(); });
}

void FinderHelperProxy::sendBadge(std::string_view path, std::uint16_t status)
{
    bool queueSend = false;
    {
        std::lock_guard lock(connection_->pendingMutex);
        auto& pending = connection_->pending;
        // A badge joins the batch that waits last; anything else waiting after it, or a full batch, starts a new
        // one, so every frame keeps its place.
        if (pending.empty() || pending.back().payload.front() != kBadgeBatchFrame ||
            (pending.back().payload.size() > 1 && pending.back().payload.size() + path.size() + 16 > kBatchBytes)) {
            // A batch fills up to its bound in a pass: its room is taken once, not doubled a dozen times.
            std::string payload;
            payload.reserve(kBatchBytes);
            payload.push_back(kBadgeBatchFrame);
            pending.push_back({std::move(payload), 0});
        }
        FinderSyncTool::appendBadgeRecord(pending.back().payload, path, status);
        queueSend = !std::exchange(connection_->sendQueued, true);
    }
    if (queueSend)
        queue_->after(kGatherDelay, [connection = connection_] { connection->sendPending(); });
}

bool FinderHelperProxy::isConnected() const
{
    return connection_->connected.load();
}

bool FinderHelperProxy::waitUntilSent(std::chrono::milliseconds bound)
{
    // Frames still gathering go now.
    return queue_->sync([connection = connection_] { connection->sendPending(); }, bound);
}
