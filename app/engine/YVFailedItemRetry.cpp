/*
 * Turns failures into at most one pending resync per folder. A failed item is reduced to its
 * parent folder, retryFolder climbs from there to a folder that exists, books the wait under the
 * mutex and posts a delayed block. When the block fires it checks that the state still lives and
 * that nothing was cancelled meanwhile, then calls the set retry or the controller's resync
 * action. The failure count outlives each retry, which is what makes the delays grow.
 */
#include "app/engine/YVFailedItemRetry.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

constexpr const char* kFirstDelayKey = "SyncRetryFirstDelay";
constexpr const char* kMaxDelayKey = "SyncRetryMaxDelay";
constexpr double kFirstDelaySeconds = 5;
constexpr double kMaxDelaySeconds = 300;
// The Finder menu's action "resync".
constexpr std::int64_t kResyncAction = 20;

// Codes of failures that pass by themselves: the unknown failure (a 5xx, an answer that did not decode),
// the server's internal error, a system error, no session, a dropped connection, an answer that did not
// agree, write and read failures of a transfer, no space on the disk, the retry marker, the network.
constexpr YVSyncFailCode kTransientCodes[] = {1, 14, 15, 16, 30, 36, 37, 38, 39, 100, 101};

// The folder, or the nearest folder above it that still exists, never above the sync root's root folders.
std::string folderToResync(const std::string& folderPath)
{
    namespace fs = std::filesystem;
    const fs::path syncRoot = YVPreferences::getLocationSyncRootPath();
    fs::path folder = fs::path(folderPath);
    if (syncRoot.empty() || !folder.string().starts_with(syncRoot.string() + "/"))
        return {};
    std::error_code error;
    // With the sync root "/S" and "/S/T/a/b" gone from the disk, the climb tries "/S/T/a" and then
    // stops at "/S/T" whether or not that exists. The test after the loop therefore asks again and
    // gives an empty result if it is missing.
    while (!folder.empty() && folder.parent_path() != syncRoot && folder != syncRoot &&
           !fs::is_directory(folder, error))
        folder = folder.parent_path();
    if (folder.empty() || folder == syncRoot || !fs::is_directory(folder, error))
        return {};
    return folder.string();
}

} // namespace

// The record of one folder: failures sets the next delay, waiting is true from scheduling until
// the block fires, and lastFailure dates the last scheduling.
struct YVFailedItemRetry::Folder
{
    int failures = 0;
    bool waiting = false;
    std::chrono::steady_clock::time_point lastFailure{};
};

// Shared so that a posted block can hold it weakly: once the owner is gone the block finds nothing
// and returns. The mutex guards the folders, the generation, the retry and the random generator.
struct YVFailedItemRetry::State
{
    mutable std::mutex mutex;
    std::map<std::string, Folder> folders;
    std::uint64_t generation = 0;
    Retry retry;
    std::mt19937 random{std::random_device{}()};
    platform::DispatchQueuePtr queue = platform::DispatchQueue::create("com.sync.failedretry");
};

YVFailedItemRetry::YVFailedItemRetry() : state_(std::make_shared<State>()) {}

YVFailedItemRetry::~YVFailedItemRetry() = default;

bool YVFailedItemRetry::isTransient(YVSyncFailCode code)
{
    return std::find(std::begin(kTransientCodes), std::end(kTransientCodes), code) != std::end(kTransientCodes);
}

// With 5 s and 300 s the delays are 5, 10, 20, 40, 80, 160 and then 300, the seventh being 320
// before the cap. A cap set below the first delay is raised to it.
std::chrono::milliseconds YVFailedItemRetry::backoff(int failures)
{
    const auto first = YVUserDefaults::secondsForKey(kFirstDelayKey, kFirstDelaySeconds);
    const auto most = std::max(first, YVUserDefaults::secondsForKey(kMaxDelayKey, kMaxDelaySeconds));
    auto delay = first;
    for (int i = 1; i < failures && delay < most; ++i)
        delay *= 2;
    return std::min(delay, most);
}

// An item that lies directly in the sync root has the root as its parent, which folderToResync
// turns down, so no retry is scheduled for it.
void YVFailedItemRetry::failed(const std::string& localPath, YVSyncFailCode code)
{
    if (isTransient(code))
        retryFolder(std::filesystem::path(localPath).parent_path().string());
}

void YVFailedItemRetry::retryFolder(const std::string& folderPath)
{
    const std::string folder = folderToResync(folderPath);
    if (folder.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    std::chrono::milliseconds delay{};
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        auto& entry = state_->folders[folder];
        if (entry.waiting)
            return;
        // A folder quiet for longer than the longest delay starts again from the first.
        if (entry.failures > 0 && now - entry.lastFailure > 2 * backoff(64))
            entry.failures = 0;
        ++entry.failures;
        entry.waiting = true;
        // Stamped when the retry is scheduled, not when it runs. The wait alone may use up 300 s
        // of the gap, which is why the reset above asks for more than twice the cap, here 600 s.
        entry.lastFailure = now;
        const auto full = backoff(entry.failures);
        // For a full delay of 5000 ms the jitter is 0 to 1000 ms, so the retry comes after 4000 to
        // 5000 ms.
        std::uniform_int_distribution<std::int64_t> jitter(0, full.count() / 5);
        delay = full - std::chrono::milliseconds(jitter(state_->random));
        generation = state_->generation;
    }
    YVLogInfo(YVLogCategorySyncLoop, "failed items retried in {} ms: {}", delay.count(), folder);
    std::weak_ptr<State> weak = state_;
    state_->queue->after(delay, [weak, folder, generation] {
        const auto state = weak.lock();
        if (!state)
            return;
        Retry retry;
        {
            std::lock_guard lock(state->mutex);
            if (state->generation != generation)
                return;
            // Cleared before the retry runs, so that a new failure during it can schedule the next
            // one. The retry is copied here and called after the lock is released, because it may
            // come back into this class and the mutex is not recursive.
            state->folders[folder].waiting = false;
            retry = state->retry;
        }
        YVLogInfo(YVLogCategorySyncLoop, "retry failed items in: {}", folder);
        if (retry)
            retry(folder);
        else if (!YVCoreSyncController::sharedInstance().isSyncEngineStoped())
            YVCoreSyncController::finderMenuTask(folder + "/", kResyncAction);
    });
}

// Blocks already posted stay on the queue but carry the old generation and return without acting.
// Clearing the folders alone would let an old block fire the wait of a folder that was booked
// again since.
void YVFailedItemRetry::cancelAll()
{
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->folders.clear();
}

std::size_t YVFailedItemRetry::waiting() const
{
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->folders.begin(), state_->folders.end(),
                                                  [](const auto& entry) { return entry.second.waiting; }));
}

// The retry is read when a block fires, so a new one also applies to waits already booked. An
// empty one brings back the controller's resync.
void YVFailedItemRetry::setRetry(Retry retry)
{
    std::lock_guard lock(state_->mutex);
    state_->retry = std::move(retry);
}
