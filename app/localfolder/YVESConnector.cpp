#include "app/localfolder/YVESConnector.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/channel/PortSender.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"

#include <atomic>
#include <chrono>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckWait = 500ms;
constexpr auto kSendBound = 500ms;
constexpr auto kQuestionBound = 1s;
constexpr int kLoginStatusLoggedIn = 2;
// Connections the guard ends sooner than this, twice in a row, were refused, not lost: they are not made
// again at once, or a refused program would knock without end.
constexpr auto kShortestKeptConnection = 1s;
constexpr int kQuickEndsOfRefusal = 2;

std::atomic<YVESConnector*> installedConnector{nullptr};

struct SharedServices
{
    std::mutex mutex;
    YVESConnector::LaunchServices services;
    YVESConnector::OpenServices openServices;
    std::function<bool()> installed;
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

// The guard is installed when its setup helper is (both come with the package).
bool guardInstalled()
{
    std::function<bool()> installed;
    {
        std::lock_guard lock(sharedServices().mutex);
        installed = sharedServices().installed;
    }
    return installed ? installed() : ::access(YV_GUARD_SETUP_HELPER, X_OK) == 0;
}

YVESConnector::OpenServices openServices()
{
    std::lock_guard lock(sharedServices().mutex);
    return sharedServices().openServices;
}

// The full sync-root message is kept for the next connection; its stop form (or anything else) is not.
bool isFullSyncInfo(const std::string& text)
{
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object())
        return false;
    const auto login = message.find("loginStatus");
    return login != message.end() && ((login->is_boolean() && login->get<bool>()) ||
                                      (login->is_number_integer() && login->get<long long>() == 1));
}

const char* stateName(YVESConnector::GuardState state)
{
    switch (state) {
    case YVESConnector::GuardState::guarded:
        return "guarded";
    case YVESConnector::GuardState::notInstalled:
        return "not installed";
    case YVESConnector::GuardState::notRunning:
        return "not running";
    case YVESConnector::GuardState::refused:
        return "refused";
    }
    return "unknown";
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
    // Asked to connect: the link keeps itself up from then on.
    bool wanted = false;
    bool retryDue = false;
    // Connections in a row that the guard ended at once.
    int quickEnds = 0;
    // The last full sync-root message, sent again to each new connection.
    std::optional<std::string> syncInfo;
    // Held while a sync-root message is sent, so that the last one sent is the last one given.
    std::mutex syncInfoSend;
    std::optional<GuardState> state;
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
    link->wanted = true;
    connectLocked(link, lock);
}

bool YVESConnector::connectLocked(const std::shared_ptr<Link>& link, const std::unique_lock<std::mutex>& /*held*/)
{
    // A connection the guard has ended counts as none, even before its notice is handled.
    if (link->xpcConnection && link->xpcConnection->isValid())
        return true;
    link->xpcConnection.reset();
    const std::uint64_t generation = ++link->generation;
    std::weak_ptr<Link> weak = link;
    platform::SenderOptions options;
    options.socketPath = link->socketPath;
    options.peerCheck = link->listenerCheck;
    options.onMessage = [weak](const std::optional<std::string>& text, std::int32_t msgId) {
        received(weak, text, msgId);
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
        const bool refused = sender.status() == platform::ChannelStatus::Refused;
        if (link->state != GuardState::notRunning && link->state != GuardState::notInstalled)
            YVLogInfo(YVLogCategoryEndpoint, "guard not reachable: {}", sender.error().message);
        setStateLocked(*link, refused            ? GuardState::refused
                              : guardInstalled() ? GuardState::notRunning
                                                 : GuardState::notInstalled);
        if (link->wanted)
            scheduleRetryLocked(link, refused ? kRetryAfterRefusal : kRetryEvery);
        return false;
    }
    link->xpcConnection = std::move(sender.value());
    link->connectedAt = std::chrono::steady_clock::now();
    YVLogInfo(YVLogCategoryEndpoint, "Drive starts connection: {}", link->socketPath);
    setStateLocked(*link, GuardState::guarded);
    // A guard that starts anew knows no sync root: it gets the last one at once, off this lock.
    if (link->syncInfo)
        resendSyncInfoLater(link);
    return true;
}

void YVESConnector::resendSyncInfoLater(const std::weak_ptr<Link>& link)
{
    // Off the caller's lock and off the channel's own thread, which a send may wait on.
    platform::DispatchQueue::global().async([link] {
        if (const auto locked = link.lock())
            resendSyncInfo(*locked);
    });
}

void YVESConnector::resendSyncInfo(Link& link)
{
    std::lock_guard sending(link.syncInfoSend);
    std::shared_ptr<platform::PortSender> connection;
    std::optional<std::string> text;
    {
        std::lock_guard lock(link.mutex);
        connection = link.xpcConnection;
        text = link.syncInfo;
    }
    if (connection && text)
        connection->sendOneWay(*text, SystemExtensionSupports::GUARD_MESSAGE_SYNC_INFO, kSendBound);
}

void YVESConnector::scheduleRetryLocked(const std::shared_ptr<Link>& link, std::chrono::milliseconds delay)
{
    if (link->retryDue)
        return;
    link->retryDue = true;
    std::weak_ptr<Link> weak = link;
    platform::DispatchQueue::global().after(delay, [weak] {
        const auto locked = weak.lock();
        if (!locked)
            return;
        std::unique_lock lock(locked->mutex);
        locked->retryDue = false;
        connectLocked(locked, lock);
    });
}

void YVESConnector::setStateLocked(Link& link, GuardState state)
{
    if (link.state == state)
        return;
    link.state = state;
    YVLogInfo(YVLogCategoryEndpoint, "placeholders {}",
              state == GuardState::guarded ? std::string("guarded")
                                           : std::string("not guarded: guard ") + stateName(state));
    platform::NotificationCenter::defaultCenter().postOnMain(kGuardStateChangedNotification);
}

// The guard's messages, on the connection's thread: each is handled on a queue.
void YVESConnector::received(const std::weak_ptr<Link>& link, const std::optional<std::string>& text,
                             std::int32_t msgId)
{
    if (msgId == SystemExtensionSupports::GUARD_MESSAGE_DID_LAUNCH) {
        // The guard tells its launch to the applications that connected while it was starting: a root sent
        // before then found it not yet guarding and was dropped, so the last one goes again.
        resendSyncInfoLater(link);
        startSyncIfStopped();
        return;
    }
    if (msgId != SystemExtensionSupports::GUARD_MESSAGE_FETCH_FOR_OPEN &&
        msgId != SystemExtensionSupports::GUARD_MESSAGE_OPEN_REFUSED)
        return;
    const nlohmann::json message = nlohmann::json::parse(text.value_or(""), nullptr, false);
    if (!message.is_object() || !message.contains("path") || !message["path"].is_string())
        return;
    const auto field = [&message](const char* key) {
        const auto found = message.find(key);
        return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string path = field("path");
    const std::string program = field("program");
    const OpenServices services = openServices();
    if (msgId == SystemExtensionSupports::GUARD_MESSAGE_OPEN_REFUSED) {
        YVLogWarn(YVLogCategoryEndpoint, "guard refused the open of {} by {}: {}", path, program, field("reason"));
        if (services.openRefused)
            platform::DispatchQueue::global().async(
                [services, path, program, code = field("code")] { services.openRefused(path, program, code); });
        return;
    }
    YVLogInfo(YVLogCategoryEndpoint, "guard holds the open of {} by {}: fetching it", path, program);
    if (!services.fetchForOpen) {
        YVESConnector::shareInstance().fetchFinished(path, false, "the application cannot download files now");
        return;
    }
    platform::DispatchQueue::global().async([services, path, program] { services.fetchForOpen(path, program); });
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
    // A guard that stops just after it took the connection ends it early once; one that ends every connection
    // at once refuses this program.
    const bool quick = std::chrono::steady_clock::now() - link->connectedAt < kShortestKeptConnection;
    link->quickEnds = quick ? link->quickEnds + 1 : 0;
    if (link->quickEnds >= kQuickEndsOfRefusal) {
        YVLogWarn(YVLogCategoryEndpoint, "guard ended the connection at once: it does not take this program for "
                                         "the application; trying again later");
        setStateLocked(*link, GuardState::refused);
        scheduleRetryLocked(link, kRetryAfterRefusal);
        return;
    }
    // Not made again at once: a guard that refuses this program would be knocked at without end.
    if (quick) {
        setStateLocked(*link, guardInstalled() ? GuardState::notRunning : GuardState::notInstalled);
        scheduleRetryLocked(link, kRetryEvery);
        return;
    }
    setStateLocked(*link, guardInstalled() ? GuardState::notRunning : GuardState::notInstalled);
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
    std::unique_lock<std::mutex> sending;
    if (msgId == SystemExtensionSupports::GUARD_MESSAGE_SYNC_INFO)
        sending = std::unique_lock(link_->syncInfoSend);
    std::shared_ptr<platform::PortSender> connection;
    {
        std::lock_guard lock(link_->mutex);
        if (msgId == SystemExtensionSupports::GUARD_MESSAGE_SYNC_INFO) {
            if (isFullSyncInfo(text))
                link_->syncInfo = text;
            else
                link_->syncInfo.reset();
        }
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

void YVESConnector::fetchFinished(const std::string& path, bool local, const std::string& reason)
{
    nlohmann::json answer = {{"path", path}, {"local", local}};
    if (!local)
        answer["reason"] = reason;
    sendMessageToSE(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    SystemExtensionSupports::GUARD_MESSAGE_FETCH_RESULT);
}

YVESConnector::GuardState YVESConnector::guardState() const
{
    std::lock_guard lock(link_->mutex);
    if (link_->xpcConnection && link_->xpcConnection->isValid())
        return GuardState::guarded;
    if (link_->state && *link_->state != GuardState::guarded)
        return *link_->state;
    return guardInstalled() ? GuardState::notRunning : GuardState::notInstalled;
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

void YVESConnector::setOpenServices(OpenServices services)
{
    std::lock_guard lock(sharedServices().mutex);
    sharedServices().openServices = std::move(services);
}

void YVESConnector::setInstalledCheck(std::function<bool()> installed)
{
    std::lock_guard lock(sharedServices().mutex);
    sharedServices().installed = std::move(installed);
}
