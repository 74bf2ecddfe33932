#pragma once

#include "platform/files/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace platform::fswatch {

// The change codes of a record: one code per record, not a bit set.
enum ChangeCode : std::int32_t {
    Other = 0,
    Removed = 1,
    Created = 2,
    Renamed = 4,
    MovedIn = 8,
    Modified = 16,
    MovedAway = 32,
    RootChanged = 128,
};

// One change of one item. Paths are the kernel's bytes, absolute.
struct Change
{
    bool isFolder = false;
    std::int32_t event = Other;
    std::string orgPath;  // set for Renamed and RootChanged
    std::string destPath; // always set
};

struct Batch
{
    std::vector<Change> changes;
    // The kernel's queue overflowed: changes in the lost window are missing.
    bool overflowed = false;
};

struct WatchOptions
{
    using Clock = std::chrono::steady_clock;
    // A batch closes this long after its first event.
    Clock::duration latency = std::chrono::seconds(1);
    // A file created or written and not closed since is reported at most this long after its last event.
    Clock::duration writeWait = std::chrono::seconds(30);
    // Folders left without a watch (the user's watch limit) are compared with their last listing this often.
    Clock::duration scanInterval = std::chrono::seconds(30);
    // Folders (absolute paths) that get no watch and no records, e.g. a writer's own temporary folder.
    std::function<bool(const std::string&)> skipFolder;
};

// A recursive inotify watch on one root folder. Not thread-safe: one thread reads events and takes
// batches; the descriptor is for its poll loop.
class RecursiveWatch
{
public:
    using Clock = WatchOptions::Clock;

    // Watches the root and every folder below it. Nothing when the root cannot be watched (errno kept).
    static std::unique_ptr<RecursiveWatch> open(const std::string& root, WatchOptions options = {});
    ~RecursiveWatch();
    RecursiveWatch(const RecursiveWatch&) = delete;
    RecursiveWatch& operator=(const RecursiveWatch&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& root() const { return root_; }

    // Reads every queued kernel event into the open batch.
    void readEvents(Clock::time_point now = Clock::now());
    // Milliseconds until the open batch is due (0 when due now), -1 when nothing is pending.
    int timeoutMs(Clock::time_point now = Clock::now()) const;
    // The closed batch when it is due; files still being written stay for the next one.
    std::optional<Batch> takeBatch(Clock::time_point now = Clock::now());

    size_t watchCount() const { return pathOfWd_.size(); }
    // Folders that have no watch because the user's watch limit was reached (ENOSPC); read and cleared.
    std::vector<std::string> takeUnwatchedFolders();
    // Folders still without a watch after a limit was hit.
    const std::vector<std::string>& unwatchedFolders() const { return unwatched_; }

private:
    // What a scan of an unwatched folder keeps of each entry.
    struct Entry
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool isFolder = false;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
    };
    using Listing = std::map<std::string, Entry>; // name -> entry

    struct Pending
    {
        Change change;
        Clock::time_point lastEvent;
        bool waitsForClose = false;
        bool lone = false; // a moved-from without its partner yet
        std::uint32_t cookie = 0;
        bool written = false; // a moved-from of an item written in this batch before it moved
    };

    RecursiveWatch(UniqueFd fd, std::string root, WatchOptions options);

    bool addWatch(const std::string& folder);
    void watchTree(const std::string& folder, bool report, Clock::time_point now);
    void repathTree(const std::string& from, const std::string& to);
    void dropTree(const std::string& folder);
    void handle(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name, Clock::time_point now);
    void record(Change change, Clock::time_point now, bool waitsForClose);
    void foldRemovalOfArrival(const std::string& path);
    void startBatch(Clock::time_point now);
    bool skipped(const std::string& path) const;
    // Nothing when the folder cannot be read (gone, or moved away).
    static std::optional<Listing> listing(const std::string& folder);
    void scanUnwatched(Clock::time_point now);
    std::optional<std::string> takeScannedOrigin(const struct stat& info);
    void pairLoneMovesWithScans();

    UniqueFd fd_;
    std::string root_;
    WatchOptions options_;
    int rootWd_ = -1;
    std::unordered_map<int, std::string> pathOfWd_;
    std::map<std::string, int> wdOfPath_;
    std::vector<Pending> pending_;
    std::unordered_map<std::string, size_t> openRecord_; // path -> index in pending_
    std::optional<Clock::time_point> batchStart_;
    bool overflowed_ = false;
    std::vector<std::string> unwatched_;
    std::vector<std::string> newlyUnwatched_;
    std::map<std::string, Listing> listings_; // unwatched folder -> its last listing
    std::optional<Clock::time_point> nextScan_;
};

} // namespace platform::fswatch
