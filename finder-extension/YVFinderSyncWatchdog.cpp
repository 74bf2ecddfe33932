#include "finder-extension/YVFinderSyncWatchdog.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderConnector.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "finder-extension/YVFinderModuleLog.h"
#include "platform/channel/PortSender.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr auto kRestartDelay = std::chrono::milliseconds(500);

bool processRuns(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

YVFinderSyncWatchdog::YVFinderSyncWatchdog(FinderConnector& connector, MessageHandler handler, Post post,
                                           std::chrono::milliseconds tick)
    : connector_(connector), handler_(std::move(handler)), post_(std::move(post)), tick_(tick)
{
}

YVFinderSyncWatchdog::~YVFinderSyncWatchdog()
{
    stop();
}

void YVFinderSyncWatchdog::start()
{
    std::lock_guard lock(mutex_);
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void YVFinderSyncWatchdog::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    connector_.observeFinderMessage({});
    connector_.unRegisterPort();
}

void YVFinderSyncWatchdog::run()
{
    auto nextTick = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        if (restartAt_ && *restartAt_ <= now) {
            restartAt_.reset();
            lock.unlock();
            post_(finder_channel::kExtensionRestartNotification);
            lock.lock();
            continue;
        }
        if (nextTick <= now) {
            nextTick = now + tick_;
            lock.unlock();
            try {
                checkPortState();
            } catch (const std::exception& error) {
                YVFinderModuleLog::warning(std::string("watchdog tick failed: ") + error.what());
            }
            lock.lock();
            continue;
        }
        const auto wakeAt = restartAt_ ? std::min(nextTick, *restartAt_) : nextTick;
        wake_.wait_until(lock, wakeAt);
    }
}

void YVFinderSyncWatchdog::checkPortState()
{
    const pid_t owner = FinderSyncTool::getRecentlyProccessID();
    const pid_t self = ::getpid();
    if (connector_.isValidListenPort()) {
        if (owner != self)
            FinderSyncTool::saveProccessInfo();
        return;
    }
    const bool alive = isAliveInProccessList(owner);
    // Another instance holds the port: stay quiet and ask again next tick.
    if (owner != self && alive)
        return;
    connectHostApp();
}

void YVFinderSyncWatchdog::connectHostApp()
{
    // The handler goes in first: the port answers from its own thread as soon as it is registered.
    connector_.observeFinderMessage(
        [handler = handler_](const std::optional<std::string>& text, std::int32_t id) -> std::optional<std::string> {
            try {
                return handler(text, id);
            } catch (const std::exception& error) {
                YVFinderModuleLog::warning(std::string("host message failed: ") + error.what());
                return std::string("Not understand");
            }
        });
    // A port whose socket went (its folder was cleaned, or another instance took the name over) is
    // registered anew; the connector alone would keep the dead one as held.
    if (connector_.currentListenPort().empty())
        connector_.connect();
    else
        connector_.registerPort();
    std::lock_guard lock(mutex_);
    restartAt_ = std::chrono::steady_clock::now() + kRestartDelay;
    wake_.notify_all();
}

bool YVFinderSyncWatchdog::isAliveInProccessList(pid_t pid)
{
    if (pid < 1 || !processRuns(pid))
        return false;
    // A reused process id is not the owner: the owner is the process the host port's listener runs in.
    pid_t listener = 0;
    platform::SenderOptions options;
    options.peerCheck = [&listener](const platform::PeerCredentials& peer) {
        listener = peer.pid;
        return peer.uid == ::geteuid();
    };
    auto found = platform::PortSender::lookup(finder_channel::kHostPortName, std::move(options));
    return found && listener == pid;
}
