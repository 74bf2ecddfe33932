#include "app/localfolder/YVESConnector.h"

#include "app/localfolder/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/channel/PortSender.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckWait = 500ms;
constexpr auto kSendBound = 500ms;
constexpr auto kQuestionBound = 1s;
constexpr int kLoginStatusLoggedIn = 2;
// A connection the guard ends sooner than this was refused, not lost: it is not made again at once, or a
// refused program would knock without end.
constexpr auto kShortestKeptConnection = 1s;

std::atomic<YVESConnector*> installedConnector{nullptr};

struct SharedServices
{
    std::mutex mutex;
    YVESConnector::LaunchServices services;
};

SharedServices& sharedServices()
{
    static SharedServices shared;
    return shared;
}

// The guard's socket is root's: a listener of any other user there is not the guard.
bool listenerIsRoot(const platform::PeerCredentials& peer)
{
    return peer.uid == 0;
}

// The guard's client runs: sync starts when it stands still while the user is logged in. On the main
// queue, where the engine's start runs.
void startSyncIfStopped()
{
    platform::MainQueue::shared().post([] {
        YVESConnector::LaunchServices services;
        {
            std::lock_guard lock(sharedServices().mutex);
            services = sharedServices().services;
        }
        if (!services.isSyncEngineStoped || !services.loginStatus || !services.startSync)
            return;
        if (services.isSyncEngineStoped() && services.loginStatus() == kLoginStatusLoggedIn)
            services.startSync();
    });
}

} // namespace

// What the connector's tasks share with it: they hold it weakly, so a task that ends after the
// connector is gone touches nothing.
struct YVESConnector::Link
{
    std::string socketPath;
    platform::PeerCheck listenerCheck;
    mutable std::mutex mutex;
    std::shared_ptr<platform::PortSender> xpcConnection;
    // Tells a late end-of-connection notice from the connection that replaced it.
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point connectedAt;
};

YVESConnector::YVESConnector() : YVESConnector(SystemExtensionSupports::GUARD_SOCKET_PATH, listenerIsRoot) {}

YVESConnector::YVESConnector(std::string socketPath, platform::PeerCheck listenerCheck)
    : link_(std::make_shared<Link>())
{
    link_->socketPath = std::move(socketPath);
    link_->listenerCheck = std::move(listenerCheck);
}

YVESConnector::~YVESConnector()
{
    std::shared_ptr<platform::PortSender> connection;
    {
        std::lock_guard lock(link_->mutex);
        connection = std::move(link_->xpcConnection);
    }
    if (connection)
        connection->invalidate();
}

void YVESConnector::connect()
{
    connectLink(link_);
}

void YVESConnector::connectLink(const std::shared_ptr<Link>& link)
{
    std::unique_lock lock(link->mutex);
    connectLocked(link, lock);
}

void YVESConnector::connectLocked(const std::shared_ptr<Link>& link, const std::unique_lock<std::mutex>& /*held*/)
{
    // A connection the guard has ended counts as none, even before its notice is handled.
    if (link->xpcConnection && link->xpcConnection->isValid())
        return;
    link->xpcConnection.reset();
    const std::uint64_t generation = ++link->generation;
    std::weak_ptr<Link> weak = link;
    platform::SenderOptions options;
    options.socketPath = link->socketPath;
    options.peerCheck = link->listenerCheck;
    options.onMessage = [](const std::optional<std::string>&, std::int32_t msgId) {
        if (msgId == SystemExtensionSupports::GUARD_MESSAGE_DID_LAUNCH)
            startSyncIfStopped();
    };
    // Told on the sender's own thread; handled on a queue, since it replaces that sender.
    options.onClosed = [weak, generation] {
        YVLogWarn(YVLogCategoryEndpoint, "xpc connection invalidate");
        platform::DispatchQueue::global().async([weak, generation] {
            if (auto locked = weak.lock())
                invalidated(locked, generation);
        });
    };
    auto sender = platform::PortSender::lookup(SystemExtensionSupports::XPC_CONNECTION_KEY, std::move(options));
    if (!sender) {
        YVLogDebug(YVLogCategoryEndpoint, "guard not reachable: {}", sender.error().message);
        return;
    }
    link->xpcConnection = std::move(sender.value());
    link->connectedAt = std::chrono::steady_clock::now();
    YVLogInfo(YVLogCategoryEndpoint, "Drive starts connection: {}", link->socketPath);
}

// The guard ended the connection: it is dropped and made again once, at once; when the guard is not
// there, the next connect() makes it. The check and the new connection share one hold of the lock: a
// caller's connect() in between has already replaced the ended connection, and is not replaced in turn.
void YVESConnector::invalidated(const std::shared_ptr<Link>& link, std::uint64_t generation)
{
    std::unique_lock lock(link->mutex);
    if (link->generation != generation)
        return;
    link->xpcConnection.reset();
    if (std::chrono::steady_clock::now() - link->connectedAt < kShortestKeptConnection) {
        YVLogWarn(YVLogCategoryEndpoint, "guard ended the connection at once: not reconnecting");
        return;
    }
    reconnectLocked(link, lock);
}

// Drops the connection unless it is usable and opens a new one.
void YVESConnector::reconnectLocked(const std::shared_ptr<Link>& link, const std::unique_lock<std::mutex>& held)
{
    YVLogInfo(YVLogCategoryEndpoint, "reconnect");
    YVLogInfo(YVLogCategoryEndpoint, "disconnect");
    connectLocked(link, held);
}

void YVESConnector::sendMessageToSE(const std::string& text, int msgId)
{
    std::shared_ptr<platform::PortSender> connection;
    {
        std::lock_guard lock(link_->mutex);
        connection = link_->xpcConnection;
    }
    if (!connection)
        return;
    const platform::ChannelStatus status = connection->sendOneWay(text, msgId, kSendBound);
    if (status != platform::ChannelStatus::Ok)
        YVLogError(YVLogCategoryEndpoint, "get xpc remote object failed: {}", platform::channelStatusName(status));
}

bool YVESConnector::checkAvailable(Link& link)
{
    std::shared_ptr<platform::PortSender> connection;
    {
        std::lock_guard lock(link.mutex);
        connection = link.xpcConnection;
    }
    return connection && connection->isValid();
}

bool YVESConnector::hasConnection() const
{
    return checkAvailable(*link_);
}

void YVESConnector::isSocketAvailableWithCompletionHandler(std::function<void(bool)> handler)
{
    std::weak_ptr<Link> weak = link_;
    platform::DispatchQueue::global().async([weak, handler = std::move(handler)] {
        auto link = weak.lock();
        handler(link && checkAvailable(*link));
    });
}

void YVESConnector::isSocketAvailableSync()
{
    auto done = std::make_shared<platform::Semaphore>();
    isSocketAvailableWithCompletionHandler([done](bool) { done->signal(); });
    done->wait(kCheckWait);
}

void YVESConnector::connectSystemExtensionIfNeeded()
{
    auto done = std::make_shared<platform::Semaphore>();
    std::weak_ptr<Link> weak = link_;
    platform::DispatchQueue::global().async([weak, done] {
        if (auto link = weak.lock()) {
            std::unique_lock lock(link->mutex);
            if (!link->xpcConnection || !link->xpcConnection->isValid())
                reconnectLocked(link, lock);
        }
        done->signal();
    });
    done->wait(kCheckWait);
}

void YVESConnector::isAllowedFullDiskPermissionWithCompletionHandler(std::function<void(bool)> handler)
{
    connectSystemExtensionIfNeeded();
    std::shared_ptr<platform::PortSender> connection;
    {
        std::lock_guard lock(link_->mutex);
        connection = link_->xpcConnection;
    }
    if (!connection) {
        handler(false);
        return;
    }
    const auto reply =
        connection->send({}, SystemExtensionSupports::GUARD_MESSAGE_CHECK_FULL_DISK_ACCESS, kQuestionBound);
    handler(reply.status == platform::ChannelStatus::Ok && reply.text == "1");
}

std::optional<std::string> YVESConnector::guardVersion()
{
    connectSystemExtensionIfNeeded();
    std::shared_ptr<platform::PortSender> connection;
    {
        std::lock_guard lock(link_->mutex);
        connection = link_->xpcConnection;
    }
    if (!connection)
        return std::nullopt;
    const auto reply = connection->send({}, SystemExtensionSupports::GUARD_MESSAGE_VERSION, kQuestionBound);
    if (reply.status != platform::ChannelStatus::Ok || !reply.text || reply.text->empty())
        return std::nullopt;
    return *reply.text;
}

void YVESConnector::endpointSecurityDidLaunchWithCompletionHandler(std::function<void()> reply)
{
    startSyncIfStopped();
    if (reply)
        reply();
}

YVESConnector& YVESConnector::shareInstance()
{
    static YVESConnector program;
    auto* connector = installedConnector.load();
    return connector ? *connector : program;
}

void YVESConnector::setShared(YVESConnector* connector)
{
    installedConnector.store(connector);
}

void YVESConnector::setLaunchServices(LaunchServices services)
{
    std::lock_guard lock(sharedServices().mutex);
    sharedServices().services = std::move(services);
}
