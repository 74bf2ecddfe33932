/*
 * Runs one recursive watch on the thread that calls start() and hands its batches to the manager
 * as event records. The loop sleeps in poll on the watch and on an event descriptor; cancel(),
 * called from another thread, sets a flag and writes to that descriptor to wake it. Whether the
 * watch came up is passed through watching_ to waitUntilWatching(), which a cancellation also
 * releases.
 */
#include "app/localfolder/YVWatchFileSystemOperation.h"

#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVWatchFileSystemMgr.h"
#include "app/logging/YVLog.h"
#include "platform/fswatch/RecursiveWatch.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <fstream>

namespace {

// Gives "unknown" when the file cannot be read or its first line is empty.
std::string maxUserWatches()
{
    std::ifstream file("/proc/sys/fs/inotify/max_user_watches");
    std::string value;
    std::getline(file, value);
    return value.empty() ? "unknown" : value;
}

void logUnwatched(const std::vector<std::string>& folders)
{
    if (folders.empty())
        return;
    std::string list;
    for (const auto& folder : folders)
        list += "\n" + folder;
    const std::string limit = maxUserWatches();
    // A limit of 8192 suggests 32768. The text "unknown" must not reach std::stoll, which would
    // throw.
    const std::string suggested = limit == "unknown" ? "524288" : std::to_string(std::stoll(limit) * 4);
    YVLogError(YVLogCategoryFileWatch,
               "inotify watch limit reached: fs.inotify.max_user_watches is {}, {} folder(s) left unwatched "
               "(raise it with: sysctl fs.inotify.max_user_watches={}):{}",
               limit, folders.size(), suggested, list);
}

YVFileSystemEventObject recordOf(const platform::fswatch::Change& change)
{
    YVFileSystemEventObject record;
    record.isFolder = change.isFolder;
    record.event = change.event;
    // Other kinds leave the old path unset.
    if (change.event == YVFileSystemEventObject::kRenamed || change.event == YVFileSystemEventObject::kRootChanged)
        record.orgPath = change.orgPath;
    record.destPath = change.destPath;
    return record;
}

} // namespace

YVWatchFileSystemOperation::YVWatchFileSystemOperation(std::vector<std::string> watchPaths,
                                                       YVWatchFileSystemMgr& fsManager, Settings settings)
    : watchPaths_(std::move(watchPaths)), fsManager_(fsManager), settings_(settings),
      cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

YVWatchFileSystemOperation::~YVWatchFileSystemOperation() = default;

// An answer given before the call returns at once. A timeout, or a cancellation before any answer,
// gives false.
bool YVWatchFileSystemOperation::waitUntilWatching(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(readyMutex_);
    readyChanged_.wait_for(lock, timeout, [this] { return watching_.has_value() || cancelled_.load(); });
    return watching_.value_or(false);
}

void YVWatchFileSystemOperation::setWatching(bool watching)
{
    {
        std::lock_guard lock(readyMutex_);
        watching_ = watching;
    }
    // Notified after the lock is released, so a woken waiter can take the mutex straight away.
    readyChanged_.notify_all();
}

void YVWatchFileSystemOperation::cancel()
{
    // The flag is set before the write, so the woken loop finds it. Nothing reads the descriptor,
    // so it stays readable and a later poll returns at once too.
    cancelled_.store(true);
    const std::uint64_t one = 1;
    if (cancelFd_ && ::write(cancelFd_.get(), &one, sizeof one) < 0)
        YVLogError(YVLogCategoryFileWatch, "watch opt cancel: signal failed, errno {}", errno);
    finished_.store(true);
    executing_.store(false);
    readyChanged_.notify_all();
}

void YVWatchFileSystemOperation::start()
{
    // No answer is set here; a waiter is released by the cancelled flag.
    if (cancelled_.load())
        return;
    executing_.store(true);
    if (watchPaths_.empty() || watchPaths_.front().empty()) {
        YVLogFatal(YVLogCategoryFileWatch, "watchpath is invaild");
        setWatching(false);
        return;
    }
    // Fixed for the whole run, so batches are classified by this watch's own paths. Only the first
    // path is opened; the others serve the manager's root check.
    const YVWatchFileSystemMgr::Snapshot snapshot{watchPaths_.front(), watchPaths_};
    platform::fswatch::WatchOptions options;
    options.latency = settings_.latency;
    options.writeWait = settings_.writeWait;
    auto watch = platform::fswatch::RecursiveWatch::open(snapshot.rootPath, options);
    if (!watch) {
        YVLogError(YVLogCategoryFileWatch, "cannot watch {}: errno {}", snapshot.rootPath, errno);
        setWatching(false);
        return;
    }
    // Folders over the limit are logged, and the watch still counts as in place.
    logUnwatched(watch->takeUnwatchedFolders());
    setWatching(true);

    while (!cancelled_.load()) {
        // Built anew each round with cleared results, so an interrupted poll does not look like a
        // cancellation.
        pollfd fds[2] = {{watch->fd(), POLLIN, 0}, {cancelFd_.get(), POLLIN, 0}};
        if (::poll(fds, 2, watch->timeoutMs()) < 0 && errno != EINTR)
            break;
        if (cancelled_.load() || (fds[1].revents & POLLIN))
            break;
        // Also reached when poll times out, so a batch can be taken without a new event.
        watch->readEvents();
        auto batch = watch->takeBatch();
        logUnwatched(watch->takeUnwatchedFolders());
        if (!batch)
            continue;
        if (batch->overflowed) {
            YVLogError(YVLogCategoryFileWatch, "meet kernal dropped event, {}", snapshot.rootPath);
            fsManager_.notifyEventsDropped();
        }
        std::vector<YVFileSystemEventObject> records;
        records.reserve(batch->changes.size());
        for (const auto& change : batch->changes) {
            // The record is made before the folder is flagged, and the manager gets the records
            // after the whole batch was flagged.
            records.push_back(recordOf(change));
            // New folders may hold placeholders: they get the placeholder-target flag.
            if (change.isFolder && change.event == YVFileSystemEventObject::kMovedIn)
                YVSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(change.destPath);
            else if (change.isFolder && change.event == YVFileSystemEventObject::kCreated)
                YVSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(change.destPath);
        }
        // Flagging may take a while; a cancellation during it drops the batch instead of sending
        // it.
        if (cancelled_.load())
            break;
        fsManager_.notifyFolderChange(records, snapshot);
    }
}
