#include "system-extension/YVSocketListener.h"

#include "app/localfolder/SystemExtensionSupports.h"
#include "platform/dispatch/DispatchQueue.h"
#include "system-extension/SESystemLog.h"

#include <chrono>
#include <mutex>

struct YVSocketListener::State : std::enable_shared_from_this<YVSocketListener::State>
{
    Callback callback;
    Questions questions;
    std::unique_ptr<platform::PortListener> xpcListener;

    mutable std::mutex mutex;
    std::optional<std::uint64_t> xpcConnection;
    bool isNeedReSendToDrive = false;

    std::string handle(const platform::PeerMessageSource& source, const std::optional<std::string>& text,
                       std::int32_t msgId);
    void accepted(std::uint64_t connection, const platform::PeerCredentials& peer);
    void closed(std::uint64_t connection);
    void esDidLaunch();
};

namespace {

constexpr auto kReSendDelay = std::chrono::seconds(1);

std::string answer(const YVSocketListener::Question& question)
{
    return question && question() ? "1" : "0";
}

} // namespace

std::string YVSocketListener::State::handle(const platform::PeerMessageSource& source,
                                            const std::optional<std::string>& text, std::int32_t msgId)
{
    switch (msgId) {
    case SystemExtensionSupports::GUARD_MESSAGE_CHECK_FULL_DISK_ACCESS: {
        const std::string reply = answer(questions.checkFullDiskAccessPrivilege);
        SESystemLog::writeContent("checkFullDiskAccessPrivilegeWithReply: " + reply);
        return reply;
    }
    case SystemExtensionSupports::GUARD_MESSAGE_CHECK_LAUNCHED: {
        const std::string reply = answer(questions.checkEndpointSecurityLaunched);
        SESystemLog::writeContent("checkEndpointSecurityLaunchedWithReply: " + reply);
        return reply;
    }
    case SystemExtensionSupports::GUARD_MESSAGE_VERSION:
        return YV_GUARD_VERSION;
    default:
        if (callback)
            callback(source, text, msgId);
        return {};
    }
}

void YVSocketListener::State::accepted(std::uint64_t connection, const platform::PeerCredentials& peer)
{
    bool owed = false;
    {
        std::lock_guard lock(mutex);
        xpcConnection = connection;
        owed = isNeedReSendToDrive;
    }
    SESystemLog::writeContent("accepted application connection: uid " + std::to_string(peer.uid) + " pid " +
                              std::to_string(peer.pid));
    if (!owed)
        return;
    std::weak_ptr<State> weak = weak_from_this();
    platform::DispatchQueue::global().after(kReSendDelay, [weak] {
        if (auto state = weak.lock())
            state->esDidLaunch();
    });
}

void YVSocketListener::State::closed(std::uint64_t connection)
{
    {
        std::lock_guard lock(mutex);
        if (xpcConnection != connection)
            return;
        xpcConnection.reset();
    }
    SESystemLog::writeContent("System extension side XPCConnection is invalid");
}

void YVSocketListener::State::esDidLaunch()
{
    std::lock_guard lock(mutex);
    if (!xpcConnection || !xpcListener) {
        isNeedReSendToDrive = true;
        return;
    }
    const platform::ChannelStatus status =
        xpcListener->post(*xpcConnection, {}, SystemExtensionSupports::GUARD_MESSAGE_DID_LAUNCH);
    if (status != platform::ChannelStatus::Ok) {
        SESystemLog::writeError(std::string("require drive xpc connection failed: ") +
                                platform::channelStatusName(status));
        isNeedReSendToDrive = true;
        return;
    }
    isNeedReSendToDrive = false;
}

std::unique_ptr<YVSocketListener> YVSocketListener::create(const std::string& socketPath, YVAllowedExecutables allowed,
                                                           Callback callback, Questions questions, std::string& error,
                                                           std::optional<uid_t> user)
{
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    state->questions = std::move(questions);
    std::weak_ptr<State> weak = state;

    platform::ListenerOptions options;
    options.socketPath = socketPath;
    options.mode = 0666;
    // Without a user of its own, root never needs the link, and a root peer could point the guard at anything;
    // a guard started for one user (root included) hears that user alone.
    options.peerCheck = [allowed = std::move(allowed), user](const platform::PeerCredentials& peer) {
        const bool userHeard = user ? peer.uid == *user : peer.uid != 0;
        return userHeard && allowed.isAllowedProcess(peer.pid, peer.pidfd);
    };
    options.connected = [weak](std::uint64_t connection, const platform::PeerCredentials& peer) {
        if (auto locked = weak.lock())
            locked->accepted(connection, peer);
    };
    options.disconnected = [weak](std::uint64_t connection) {
        if (auto locked = weak.lock())
            locked->closed(connection);
    };
    auto listener = platform::PortListener::listenWithSource(
        SystemExtensionSupports::XPC_CONNECTION_KEY,
        [weak](const platform::PeerMessageSource& source, const std::optional<std::string>& text, std::int32_t msgId) {
            auto locked = weak.lock();
            return locked ? locked->handle(source, text, msgId) : std::string();
        },
        std::move(options));
    if (!listener) {
        error = listener.error().message;
        return nullptr;
    }
    {
        std::lock_guard lock(state->mutex);
        state->xpcListener = std::move(listener.value());
    }
    SESystemLog::writeContent(std::string("System extension starts listen with xpc service name: ") + socketPath);
    return std::make_unique<YVSocketListener>(std::move(state));
}

YVSocketListener::YVSocketListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

YVSocketListener::~YVSocketListener()
{
    std::unique_ptr<platform::PortListener> listener;
    {
        std::lock_guard lock(state_->mutex);
        listener = std::move(state_->xpcListener);
    }
    listener.reset();
}

void YVSocketListener::esDidLaunch()
{
    state_->esDidLaunch();
}

bool YVSocketListener::isNeedReSendToDrive() const
{
    std::lock_guard lock(state_->mutex);
    return state_->isNeedReSendToDrive;
}
