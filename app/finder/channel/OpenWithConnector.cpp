/*
 * Exchanges text messages between two processes over a pair of named ports, where one role's
 * listen port is the other role's peer port. Incoming text goes from the listener callback set up
 * in connect() to the installed handler, whose result is the reply. Outgoing text is queued, then
 * sendNow delivers it and advances the message id if a non-empty reply comes back. A mutex guards
 * the handler and the listener, while the id is atomic.
 */
#include "app/finder/channel/OpenWithConnector.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortSender.h"
#include "platform/core/NoDestructor.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"

#include <unistd.h>

namespace {

constexpr auto kOpenWithReplyTimeout = std::chrono::seconds(5);
constexpr const char* kLaunchedText = "launched";

std::atomic<OpenWithConnector::Role>& sharedOpenWithRole()
{
    static std::atomic<OpenWithConnector::Role> role{OpenWithConnector::Role::Application};
    return role;
}

void logOpenWith(const std::string& line)
{
    platform::ChannelLog::write(platform::ChannelLog::Level::Info, line);
}

} // namespace

std::shared_ptr<OpenWithConnector> OpenWithConnector::create(Role role, std::int32_t firstMessageId)
{
    return std::make_shared<OpenWithConnector>(Key{}, role, firstMessageId);
}

OpenWithConnector::OpenWithConnector(Key, Role role, std::int32_t firstMessageId)
    : role_(role), msgId_(firstMessageId),
      msgHandleQ_(platform::DispatchQueue::create(finder_channel::kOpenWithSendQueueLabel))
{
}

OpenWithConnector::~OpenWithConnector() = default;

void OpenWithConnector::setSharedRole(Role role)
{
    sharedOpenWithRole() = role;
}

OpenWithConnector& OpenWithConnector::sharedInstance()
{
    // The role is read once, on the first call, so a later setSharedRole() does not change this
    // instance.
    static platform::NoDestructor<std::shared_ptr<OpenWithConnector>> shared(create(sharedOpenWithRole().load()));
    return **shared;
}

const char* OpenWithConnector::listenPortName() const
{
    return role_ == Role::Application ? finder_channel::kOpenWithHostPortName : finder_channel::kOpenWithClientPortName;
}

const char* OpenWithConnector::peerPortName() const
{
    return role_ == Role::Application ? finder_channel::kOpenWithClientPortName : finder_channel::kOpenWithHostPortName;
}

void OpenWithConnector::connect()
{
    std::unique_lock lock(mutex_);
    if (portListener_)
        return;
    lock.unlock();
    // The listener belongs to this object, so a strong pointer in its callback would form a cycle
    // and keep both alive.
    std::weak_ptr<OpenWithConnector> weak = weak_from_this();
    auto listened = platform::PortListener::listen(
        listenPortName(), [weak](const std::optional<std::string>& text, std::int32_t id) -> std::string {
            auto self = weak.lock();
            if (!self)
                return {};
            MessageHandler handler;
            {
                // The handler is copied out and run without the mutex, so it may call
                // observeFinderMessage() without deadlock.
                std::lock_guard guard(self->mutex_);
                handler = self->invoke_;
            }
            // A missing handler and a nullopt result both give an empty reply, which sendNow at
            // the other end does not count as success.
            return handler ? handler(text, id).value_or(std::string()) : std::string();
        });
    const std::string pid = std::to_string(::getpid());
    if (!listened) {
        const std::string failed = "create local ref failed, pid " + pid;
        sendMessageWithCurrentId(failed);
        logOpenWith(failed);
        return;
    }
    lock.lock();
    portListener_ = std::move(listened.value());
    logOpenWith("register port success, pid " + pid + ", port: " + listenPortName());
}

void OpenWithConnector::disconnect()
{
    std::unique_ptr<platform::PortListener> listener;
    {
        std::lock_guard lock(mutex_);
        // Emptying the member lets a later connect() register again. Invalidating happens after
        // unlocking because a running callback may need the mutex.
        listener = std::move(portListener_);
    }
    if (listener)
        listener->invalidate();
}

bool OpenWithConnector::isConnected() const
{
    std::lock_guard lock(mutex_);
    return portListener_ && portListener_->isValid();
}

bool OpenWithConnector::lostItsPort() const
{
    std::lock_guard lock(mutex_);
    return portListener_ && !portListener_->isValid();
}

void OpenWithConnector::observeFinderMessage(MessageHandler handler)
{
    std::lock_guard lock(mutex_);
    invoke_ = std::move(handler);
}

void OpenWithConnector::sendMessageWithCurrentId(const std::string& text)
{
    // The id is taken now, not when the send runs: two calls made before the first reply can both
    // carry 30.
    sendMessage(text, msgId_.load());
}

void OpenWithConnector::sendMessage(const std::string& text, std::int32_t messageId)
{
    std::weak_ptr<OpenWithConnector> weak = weak_from_this();
    msgHandleQ_->async([weak, text, messageId] {
        if (auto self = weak.lock())
            self->sendNow(text, messageId);
    });
}

void OpenWithConnector::sendNow(const std::string& text, std::int32_t messageId)
{
    auto peer = platform::PortSender::lookup(peerPortName());
    if (!peer) {
        // An absent peer is expected for this text, so it is dropped with neither alert nor log
        // line.
        if (text == kLaunchedText)
            return;
        // The helper cannot reach the application: it tells the user through its no-network alert.
        if (role_ == Role::Helper)
            platform::NotificationCenter::defaultCenter().post(finder_channel::kShowAlertNotification);
        logOpenWith("create remote ref failed");
        return;
    }
    const platform::PortSender::Reply reply = peer.value()->send(text, messageId, kOpenWithReplyTimeout);
    // A non-empty reply advances the id even if the message carried a fixed one such as 101.
    if (reply.status != platform::ChannelStatus::Ok)
        logOpenWith("receive data is nil");
    else if (!reply.text || reply.text->empty())
        logOpenWith("receive data error");
    else
        advanceMessageId();
}

void OpenWithConnector::advanceMessageId()
{
    std::int32_t current = msgId_.load();
    std::int32_t next = 0;
    do {
        // 65533 gives 65534, then 65534 wraps to 30. A failed exchange reloads `current`, so
        // `next` is worked out again.
        next = current + 1 >= kMessageIdLimit ? kFirstMessageId : current + 1;
    } while (!msgId_.compare_exchange_weak(current, next));
}

bool OpenWithConnector::waitUntilSent(std::chrono::milliseconds bound)
{
    // The empty block runs after the sends queued before it.
    return msgHandleQ_->sync([] {}, bound);
}
