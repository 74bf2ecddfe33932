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
// meanwhile is kept.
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
    // Walks the folder (never through a link) and queues the removal of every placeholder; other
    // files are kept. A stopped engine ends the walk.
    void deleteAllSubSparseFile(const std::string& folderPath);
    // Waits until every queued removal has finished; for callers that must see the result.
    bool waitUntilIdle();

private:
    void walk(int folderFd, const std::string& folderPath);

    YVPlaceholderHooks hooks_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::Semaphore> slots_;
};
