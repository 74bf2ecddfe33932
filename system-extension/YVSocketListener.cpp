#include "system-extension/YVSocketListener.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/dispatch/DispatchQueue.h"
#include "system-extension/SESystemLog.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

struct YVSocketListener::State : std::enable_shared_from_this<YVSocketListener::State>
{
    Callback callback;
    Questions questions;
    std::function<void(uid_t)> gone;
    std::unique_ptr<platform::PortListener> xpcListener;

    mutable std::mutex mutex;
    // Each user's latest accepted connection, and whose each open connection is.
    std::map<uid_t, std::uint64_t> xpcConnections;
    std::map<std::uint64_t, uid_t> connectionUsers;
    // The client runs; the users told so.
    bool launched = false;
    std::set<uid_t> told;

    std::string handle(const platform::PeerMessageSource& source, const std::optional<std::string>& text,
                       std::int32_t msgId);
    void accepted(std::uint64_t connection, const platform::PeerCredentials& peer);
    void closed(std::uint64_t connection);
    void esDidLaunch();
    // Tells one user's application; with `mutex` held.
    void tell(uid_t user);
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
        xpcConnections[peer.uid] = connection;
        connectionUsers[connection] = peer.uid;
        owed = launched && told.count(peer.uid) == 0;
    }
    SESystemLog::writeContent("accepted application connection: uid " + std::to_string(peer.uid) + " pid " +
                              std::to_string(peer.pid));
    if (!owed)
        return;
    std::weak_ptr<State> weak = weak_from_this();
    const uid_t user = peer.uid;
    platform::DispatchQueue::global().after(kReSendDelay, [weak, user] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (state->told.count(user) == 0)
                state->tell(user);
        }
    });
}

void YVSocketListener::State::closed(std::uint64_t connection)
{
    uid_t user = 0;
    {
        std::lock_guard lock(mutex);
        const auto found = connectionUsers.find(connection);
        if (found == connectionUsers.end())
            return;
        user = found->second;
        connectionUsers.erase(found);
        const auto current = xpcConnections.find(user);
        if (current == xpcConnections.end() || current->second != connection)
            return;
        xpcConnections.erase(current);
    }
    SESystemLog::writeContent("System extension side XPCConnection is invalid (uid " + std::to_string(user) + ")");
    if (gone)
        gone(user);
}

void YVSocketListener::State::esDidLaunch()
{
    std::lock_guard lock(mutex);
    launched = true;
    for (const auto& [user, connection] : xpcConnections)
        tell(user);
}

void YVSocketListener::State::tell(uid_t user)
{
    const auto connection = xpcConnections.find(user);
    if (connection == xpcConnections.end() || !xpcListener)
        return;
    const platform::ChannelStatus status =
        xpcListener->post(connection->second, {}, SystemExtensionSupports::GUARD_MESSAGE_DID_LAUNCH);
    if (status != platform::ChannelStatus::Ok) {
        SESystemLog::writeError(std::string("require drive xpc connection failed: ") +
                                platform::channelStatusName(status));
        return;
    }
    told.insert(user);
}

std::unique_ptr<YVSocketListener> YVSocketListener::create(const std::string& socketPath, YVAllowedExecutables allowed,
                                                           Callback callback, Questions questions, std::string& error,
                                                           std::optional<uid_t> user, std::function<void(uid_t)> gone)
{
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    state->questions = std::move(questions);
    state->gone = std::move(gone);
    std::weak_ptr<State> weak = state;

    platform::ListenerOptions options;
    options.socketPath = socketPath;
    options.mode = 0666;
    // Without a user of its own, root never needs the link, and a root peer could point the guard at anything;
    // a guard started for one user (root included) hears that user alone.
    options.peerCheck = [allowed = std::move(allowed), user](const platform::PeerCredentials& peer) {
        const bool userHeard = user ? peer.uid == *user : peer.uid != 0;
        return userHeard && allowed.isApplicationOf(peer.uid, peer.pid, peer.pidfd);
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
    if (!state_->launched)
        return false;
    if (state_->xpcConnections.empty())
        return true;
    for (const auto& [user, connection] : state_->xpcConnections)
        if (state_->told.count(user) == 0)
            return true;
    return false;
}

platform::ChannelStatus YVSocketListener::post(uid_t user, const std::string& text, std::int32_t msgId)
{
    std::lock_guard lock(state_->mutex);
    const auto connection = state_->xpcConnections.find(user);
    if (connection == state_->xpcConnections.end() || !state_->xpcListener)
        return platform::ChannelStatus::NoPeer;
    return state_->xpcListener->post(connection->second, text, msgId);
}
