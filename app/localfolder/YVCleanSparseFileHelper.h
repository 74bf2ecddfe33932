#pragma once

#include "app/localfolder/YVPlaceholderHooks.h"

#include <memory>
#include <string>

namespace platform {
class DispatchQueue;
class Semaphore;
} // namespace platform

// Removes placeholders, at most 5 at once on the concurrent queue "drive.sparsefileremoveQueue.com";
// the sixth caller waits until one has finished. A removal checks, just before the unlink, that the
// item is still the placeholder (marker, no data) with the inode it had when queued: a file downloaded
// meanwhile is kept. A folder walk returns only once its removals have run, so that its callers, which
// move or trash the folder next, never carry a placeholder along.
class YVCleanSparseFileHelper
{
public:
    explicit YVCleanSparseFileHelper(YVPlaceholderHooks hooks = {});
    ~YVCleanSparseFileHelper();
    YVCleanSparseFileHelper(const YVCleanSparseFileHelper&) = delete;
    YVCleanSparseFileHelper& operator=(const YVCleanSparseFileHelper&) = delete;

    static YVCleanSparseFileHelper& shareInstance();

    // Queues the removal of one placeholder (and its open-with attribute); returns once queued.
    void deleteSparseFile(const std::string& path);
    // Walks the folder (never through a link) and queues the removal of every placeholder, then waits
    // (bounded) until those removals have run; other files are kept. A stopped engine ends the walk.
    void deleteAllSubSparseFile(const std::string& folderPath);
    // Waits until every queued removal has finished; for callers that must see the result.
    bool waitUntilIdle();

private:
    // Queues one removal; `done`, when given, is signalled once it has run. False when nothing was queued.
    bool queueRemoval(const std::string& path, const std::shared_ptr<platform::Semaphore>& done);
    // Queues the removals below the folder; answers how many were queued.
    long walk(int folderFd, const std::string& folderPath, const std::shared_ptr<platform::Semaphore>& done);

    YVPlaceholderHooks hooks_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::Semaphore> slots_;
};
