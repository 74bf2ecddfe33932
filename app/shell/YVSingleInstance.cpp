/*
 * Keeps one copy of the program running per channel folder and passes later starts on to it. A
 * start first claims the lock file; the holder then listens on a named port, while a start that
 * finds the lock held sends its URL, or a request to reopen, to that port. Messages arrive through
 * the listener's callback, but the handlers run on the main queue. When the lock can't be used for
 * some other reason, the program runs without the check.
 */
#include "app/shell/YVSingleInstance.h"

#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "platform/channel/ChannelFolder.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortSender.h"
#include "platform/core/MainQueue.h"
#include "platform/files/FileLock.h"
#include "platform/process/UrlOpener.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {
constexpr std::chrono::milliseconds kLookupPause{100};
}

YVSingleInstance::YVSingleInstance(std::unique_ptr<platform::FileLock> lock) : lock_(std::move(lock)) {}

// The port is closed before the lock member goes. In the other order a new process could claim the
// lock while the old port still took its messages.
YVSingleInstance::~YVSingleInstance()
{
    listener_.reset();
}

// The outer optional tells whether to go on: nullopt means another process holds the lock, and the
// caller should hand off. An instance built with a null lock means the check was not possible, and
// the program starts anyway.
std::optional<std::unique_ptr<YVSingleInstance>> YVSingleInstance::claim()
{
    const auto folder = platform::ChannelFolder::path();
    if (!folder) {
        YVLogError(YVLogCategorySyncControl, "no channel folder ({}): running without the single-instance check",
                   folder.error().message);
        return std::make_unique<YVSingleInstance>(nullptr);
    }
    // Tried once, and held for the process's life; not inherited by programs it starts.
    const std::string path = folder.value() + "/" + kLockFileName;
    auto lock = std::make_unique<platform::FileLock>(path, std::chrono::milliseconds(0));
    if (lock->locked())
        return std::make_unique<YVSingleInstance>(std::move(lock));
    // EWOULDBLOCK is the one error that proves another holder; any other says nothing about a
    // second process, so it must not stop the start.
    if (lock->status().error == EWOULDBLOCK)
        return std::nullopt;
    YVLogError(YVLogCategorySyncControl, "single-instance lock not taken ({}): running without the check",
               lock->status().message);
    return std::make_unique<YVSingleInstance>(nullptr);
}

bool YVSingleInstance::listen(URLHandler handler, ReopenHandler reopen)
{
    auto listener = platform::PortListener::listen(
        kPortName, [handler, reopen](const std::optional<std::string>& text, std::int32_t id) -> std::string {
            if (id == kReopenMessageId) {
                platform::MainQueue::shared().post(reopen);
                return {};
            }
            if (id != kGetURLMessageId || !text) {
                YVLogError(YVLogCategorySyncControl, "instance port: message {} not understood", id);
                return {};
            }
            // The text is copied into the posted task because it has to outlive this callback. The
            // empty reply goes back without waiting for the handler, so an Ok at the sender means
            // the message was taken, not that the URL was dealt with.
            platform::MainQueue::shared().post([handler, url = *text] { handler(url); });
            return {};
        });
    if (!listener) {
        YVLogError(YVLogCategorySyncControl, "instance port not opened: {}", listener.error().message);
        return false;
    }
    listener_ = std::move(listener.value());
    return true;
}

int YVSingleInstance::handOff(const std::optional<std::string>& url)
{
    // The first process may still be starting: its port is looked up again until the bound.
    const auto deadline = std::chrono::steady_clock::now() + kHandOffBound;
    auto sender = platform::PortSender::lookup(kPortName);
    // Only NoPeer is worth another try; other failures end the loop at once. The pause is counted
    // in beforehand: with 80 ms left, a 100 ms sleep would overrun the deadline, so no further
    // lookup is made.
    while (!sender && sender.status() == platform::ChannelStatus::NoPeer &&
           std::chrono::steady_clock::now() + kLookupPause < deadline) {
        std::this_thread::sleep_for(kLookupPause);
        sender = platform::PortSender::lookup(kPortName);
    }
    // Worked out at the moment of sending, so lookups and send share one bound. If the deadline
    // passed 40 ms ago, the difference of -40 is raised to 1, which keeps the timeout positive.
    const auto left = [&deadline] {
        return std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(1));
    };
    // A failed lookup is turned into a reply with its status, so that one check below covers both
    // kinds of failure.
    const auto reply =
        sender ? sender.value()->send(url.value_or(std::string()), url ? kGetURLMessageId : kReopenMessageId, left())
               : platform::PortSender::Reply{sender.status(), std::nullopt};
    if (reply.status == platform::ChannelStatus::Ok)
        return 0;
    YVLogError(YVLogCategorySyncControl, "{} not taken by the running program within {} s: {}", url ? "URL" : "reopen",
               kHandOffBound.count(), platform::channelStatusName(reply.status));
    // The running program cannot be asked: the sync folder is what there is to show.
    if (const std::string root = YVPreferences::getLocationSyncRootPath(); !url && !root.empty())
        platform::UrlOpener::openLocation(root);
    return 0;
}
