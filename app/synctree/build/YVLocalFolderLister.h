#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class YVFileSharedProperty;
class YVLocalScanMemo;
class YVMergeExtension;

// One listed entry: its name, its type from the listing, its attributes when they could be read, and
// the share records stored beside it (a folder's group extension too). Names the scan passes over
// (ignored names, dot-names, temporary names) are marked and their records not read. For the others the
// names of their stored records are read once: whether a file carries the placeholder mark or a
// permission record then needs no read of its own (marksKnown false: they could not be listed).
struct YVLocalEntry
{
    std::string name;
    unsigned char type = 0;
    bool passedOver = false;
    bool hasProperty = false;
    bool marksKnown = false;
    bool placeholderMark = false;
    bool permissionRecord = false;
    // Which records the item carries (YVLocalScanMemo's flags) and whether that may be kept for the next
    // scan: known from a listing of its record names, or from the memo, and its last change not too recent.
    std::uint32_t recordFlags = 0;
    bool memoable = false;
    struct stat property
    {
    };
    int statError = 0;
    std::shared_ptr<const YVFileSharedProperty> shareProperty;
    std::shared_ptr<const YVMergeExtension> extension;
};

// One folder's entries in the file system's order; error is the errno of the listing, 0 on success.
struct YVLocalListing
{
    int error = 0;
    std::vector<YVLocalEntry> entries;
};

// What the last scan learnt of the items' records, and when this scan began (ns since 1970).
struct YVLocalListingMemo
{
    const YVLocalScanMemo* last = nullptr;
    std::int64_t scanStart = 0;
};

// Lists folders of the local scan: on the calling thread (list), or ahead of the scan on worker threads
// (prefetch, then take). The scan still takes each folder's listing on its own thread, in its own order:
// the workers only read the disk. A folder asked for before a worker started on it is listed by the
// caller; a bounded number of listings and of their entries wait ready, so memory stays that of a few
// folders.
//
// prefetch and take belong to one thread (the engine's); the workers share only the queue below.
class YVLocalFolderLister
{
public:
    using Memo = YVLocalListingMemo;

    // Reads one folder: every entry with fstatat(AT_SYMLINK_NOFOLLOW) and, for files and folders whose
    // names are not passed over, their share records; with a memo, an item it knows unchanged has only
    // the records read whose values are needed. Links are never followed.
    static YVLocalListing list(const std::string& path, const Memo& memo = {});

    explicit YVLocalFolderLister(unsigned workers, Memo memo = {});
    ~YVLocalFolderLister();
    YVLocalFolderLister(const YVLocalFolderLister&) = delete;
    YVLocalFolderLister& operator=(const YVLocalFolderLister&) = delete;

    // Queues the folders that the scan will enter next, in the order it will enter them, ahead of
    // those queued before.
    void prefetch(std::vector<std::string> paths);
    // The listing of a folder: a worker's, or read here when no worker has started on it.
    YVLocalListing take(const std::string& path);
    // Drops what is queued or ready for folders the scan will not enter after all.
    void forget(const std::vector<std::string>& paths);

private:
    enum class SlotState { Queued, Running, Done };
    struct Slot
    {
        SlotState state = SlotState::Queued;
        bool forgotten = false;
        YVLocalListing listing;
    };

    void work();

    static constexpr std::size_t kReadyLimit = 64;
    // About 2 MB of entries: a tree of large folders is listed no further ahead than one of small ones.
    static constexpr std::size_t kReadyEntryLimit = 8192;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::unordered_map<std::string, Slot> slots_;
    // Listings started or finished and not yet taken, and the entries of those finished.
    std::size_t ahead_ = 0;
    std::size_t readyEntries_ = 0;
    bool stopping_ = false;
    const Memo memo_;
    std::vector<std::jthread> workers_;
};
