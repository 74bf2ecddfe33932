#include "app/finder/channel/FinderConnector.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortPresence.h"
#include "platform/channel/PortSender.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"

#include <unistd.h>

namespace {

constexpr auto kFinderReplyTimeout = std::chrono::seconds(5);

std::atomic<FinderConnector::Role>& sharedConnectorRole()
{
    static std::atomic<FinderConnector::Role> role{FinderConnector::Role::Service};
    return role;
}

void logFinderChannel(const std::string& line)
{
    platform::ChannelLog::write(platform::ChannelLog::Level::Info, line);
}

} // namespace

struct FinderConnector::SendState
{
    explicit SendState(std::string peer) : peerName(std::move(peer)), presence(peerName) {}

    void send(const std::string& text, std::int32_t messageId);

    const std::string peerName;
    // Advanced on the send queue, read by callers on any thread.
    std::atomic<std::uint32_t> messageCounter{20};
    // Owned by the send queue.
    std::unique_ptr<platform::PortSender> peerPort;
    // Whether a look-up of the peer is worth making: after one found nobody, not until its port appears.
    platform::PortPresence presence;
};

void FinderConnector::SendState::send(const std::string& text, std::int32_t messageId)
{
    if (!peerPort || !peerPort->isValid()) {
        peerPort.reset();
        // Nobody listened at the last look and no port of the peer appeared since: nothing to try.
        if (!presence.mayListen())
            return;
        auto found = platform::PortSender::lookup(peerName);
        peerPort = found ? std::move(found.value()) : nullptr;
        presence.lookedUp(peerPort != nullptr);
    }
    // Nobody listens: the message is dropped; the peer's restart brings it up to date.
    if (!peerPort)
        return;
    const std::string cut = text.substr(0, text.find('\0'));
    const platform::PortSender::Reply reply = peerPort->send(cut, messageId, kFinderReplyTimeout);
    if (reply.status == platform::ChannelStatus::Ok) {
        ++messageCounter;
        return;
    }
    if (reply.status == platform::ChannelStatus::Broken)
        peerPort.reset();
}

FinderConnector::FinderConnector(Role role)
    : role_(role), sendState_(std::make_shared<SendState>(peerPortName())),
      sendQueue_(platform::DispatchQueue::create(finder_channel::kFinderSendQueueLabel))
{
}

FinderConnector::~FinderConnector()
{
    waitUntilSent(kFinderReplyTimeout * 2);
    unRegisterPort();
}

void FinderConnector::setSharedRole(Role role)
{
    sharedConnectorRole() = role;
}

FinderConnector& FinderConnector::sharedInstance()
{
    // Made on first use and kept for the process's life: the send queue may still run at exit.
    static platform::NoDestructor<FinderConnector> shared(sharedConnectorRole().load());
    return *shared;
}

const char* FinderConnector::listenPortName() const
{
    return role_ == Role::Service ? finder_channel::kClientPortName : finder_channel::kHostPortName;
}

const char* FinderConnector::peerPortName() const
{
    return role_ == Role::Service ? finder_channel::kHostPortName : finder_channel::kClientPortName;
}

void FinderConnector::connect()
{
    {
        std::lock_guard lock(mutex_);
        if (listenPort_)
            return;
    }
    registerPort();
}

void FinderConnector::observeFinderMessage(MessageHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::int32_t FinderConnector::currentMessageId() const
{
    const auto counter = static_cast<std::int32_t>(sendState_->messageCounter.load());
    return role_ == Role::Extension ? -counter : counter;
}

void FinderConnector::generateNewMessageId()
{
    ++sendState_->messageCounter;
}

void FinderConnector::sendMessage(const std::string& text, int priority)
{
    // The id is the one current when the call is made, not when the queue gets to it.
    sendMessage(text, currentMessageId(), priority);
}

void FinderConnector::sendMessage(const std::string& text, std::int32_t messageId, int /*priority*/)
{
    sendQueue_->async([state = sendState_, text, messageId] { state->send(text, messageId); });
}

std::string FinderConnector::receive(const std::optional<std::string>& text, std::int32_t id)
{
    // Whoever sends here has a port of its own now.
    peerAppeared();
    MessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (!handler)
        return {};
    return handler(text, id).value_or(std::string());
}

void FinderConnector::registerPort()
{
    {
        // A held port that is still valid gives up its name first (it stays held until replaced).
        std::lock_guard lock(mutex_);
        if (listenPort_ && listenPort_->isValid())
            listenPort_->invalidate();
    }
    auto listened =
        platform::PortListener::listen(listenPortName(), [this](const std::optional<std::string>& text,
                                                                std::int32_t id) { return receive(text, id); });
    const std::string pid = std::to_string(::getpid());
    if (!listened) {
        const std::string failed = "create local ref failed,pid:" + pid;
        sendMessage(failed);
        logFinderChannel(failed);
        logFinderChannel("register port failed");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        listenPort_ = std::move(listened.value());
    }
    const std::string registered = "register port success,pid:" + pid;
    logFinderChannel(registered + ",port:" + listenPortName());
    sendMessage(registered);
}

void FinderConnector::unRegisterPort()
{
    std::unique_ptr<platform::PortListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listenPort_);
    }
    listener.reset();
    sendQueue_->async([state = sendState_] { state->peerPort.reset(); });
}

std::string FinderConnector::currentListenPort() const
{
    std::lock_guard lock(mutex_);
    return listenPort_ ? listenPort_->name() : std::string();
}

bool FinderConnector::isValidListenPort() const
{
    std::lock_guard lock(mutex_);
    return listenPort_ && listenPort_->isValid();
}

bool FinderConnector::peerMayListen()
{
    return sendState_->presence.mayListen();
}

void FinderConnector::peerAppeared()
{
    sendState_->presence.reset();
}

bool FinderConnector::waitUntilSent(std::chrono::milliseconds bound)
{
    return sendQueue_->sync([] {}, bound);
}
