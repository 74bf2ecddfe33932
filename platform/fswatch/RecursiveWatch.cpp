/*
 * Turns raw inotify events for one folder tree into batches of folded change records. The root and
 * the folders below it get a kernel watch each; wdOfPath_ and pathOfWd_ map the two ways between
 * watch and path and must be changed together. Reading events appends to pending_ or folds into
 * it, with openRecord_ giving the index of the record that still takes events for a path. Folders
 * refused a watch for lack of space are compared with stored listings at intervals instead.
 * timeoutMs tells how long to wait; after that, events are read and a batch is taken once one is
 * due.
 */
#include "platform/fswatch/RecursiveWatch.h"

#include "platform/fswatch/OwnChanges.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::fswatch {

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a folder, and IN_DONT_FOLLOW keeps a link
// from leading the watch to its target. IN_EXCL_UNLINK stops events for files already unlinked but
// still held open.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK |
                                     IN_ONLYDIR;

// Left out of events, walks and listings alike, so that the three agree on what a folder holds.
constexpr const char* kFinderInfoName = ".DS_Store";

// Which change wins when several fold into one record: created, then the renames, then removed, then modified.
int precedence(std::int32_t code)
{
    // The lower number wins in record(): a write (3) after a creation (0) leaves the record
    // created, and a removal (2) after a write turns it into removed.
    switch (code) {
    case Created:
        return 0;
    case Renamed:
    case MovedIn:
    case MovedAway:
        return 1;
    case Removed:
        return 2;
    case Modified:
        return 3;
    default:
        return 4;
    }
}

// None means that lstat failed, mostly because the item is gone again by the time its event is
// read.
enum class Kind { None, Folder, File, Link, Other };

// Uses lstat, so a link is told apart from the file or folder it points to.
Kind kindOf(const std::string& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0)
        return Kind::None;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    if (S_ISREG(info.st_mode))
        return Kind::File;
    if (S_ISLNK(info.st_mode))
        return Kind::Link;
    return Kind::Other;
}

// File systems whose folders count 2 links plus one per subfolder (ext4 counts 1 past its limit, never 2).
bool countsSubfolders(const std::string& folder)
{
    // A file system not listed, or one that cannot be queried, answers false; the folder is then
    // read in full, which costs time but misses nothing.
    struct statfs info
    {
    };
    if (::statfs(folder.c_str(), &info) != 0)
        return false;
    switch (info.f_type) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// The folder counts as under itself. The test for the slash keeps a sibling with the same
// beginning out: "/a/bc" is not under "/a/b".
bool isUnder(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

} // namespace

// Fails with a null pointer when inotify cannot be started or the root itself gets no watch. A
// subfolder that gets none does not fail the call.
std::unique_ptr<RecursiveWatch> RecursiveWatch::open(const std::string& root, WatchOptions options)
{
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return nullptr;
    std::string trimmed = root;
    // Paths are built as folder + "/" + name and compared as text, so "/a//" must become "/a". The
    // size test leaves "/" itself standing.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::unique_ptr<RecursiveWatch> watch(new RecursiveWatch(std::move(fd), trimmed, std::move(options)));
    if (!watch->addWatch(watch->root_)) {
        // Destroying the watch closes its descriptor, which may change errno, so the value is
        // carried across.
        const int error = errno;
        watch.reset();
        errno = error;
        return nullptr;
    }
    // Lets handle() tell the root's own deletion or move from a subfolder's.
    watch->rootWd_ = watch->wdOfPath_.at(watch->root_);
    // What exists at the start is the baseline and gives no records.
    watch->watchTree(watch->root_, false, Clock::now());
    return watch;
}

RecursiveWatch::RecursiveWatch(UniqueFd fd, std::string root, WatchOptions options)
    : fd_(std::move(fd)), root_(std::move(root)), options_(std::move(options))
{
}

RecursiveWatch::~RecursiveWatch() = default;

// Without a skipFolder callback no folder is skipped.
bool RecursiveWatch::skipped(const std::string& path) const
{
    return options_.skipFolder && options_.skipFolder(path);
}

// Returns whether the folder now has a watch. ENOSPC, the limit on watches, moves the folder to
// scanning by listings; other errors leave the state as it was.
bool RecursiveWatch::addWatch(const std::string& folder)
{
    const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), kWatchMask);
    if (wd < 0) {
        // A retry that fails again must not get past this test: a fresh listing would replace the
        // baseline, and the changes made since the last scan would go unreported.
        if (errno == ENOSPC && std::find(unwatched_.begin(), unwatched_.end(), folder) == unwatched_.end()) {
            unwatched_.push_back(folder);
            newlyUnwatched_.push_back(folder);
            listings_[folder] = listing(folder).value_or(Listing{});
            // A scan already planned for other folders keeps its time.
            if (!nextScan_)
                nextScan_ = Clock::now() + options_.scanInterval;
        }
        return false;
    }
    // The path may have belonged to an earlier folder. Were its old number left in pathOfWd_, the
    // late IN_IGNORED for it would erase the path of the new watch.
    if (auto old = wdOfPath_.find(folder); old != wdOfPath_.end() && old->second != wd)
        pathOfWd_.erase(old->second);
    // The kernel gives the same number for the same inode, so a known number under a new path
    // means that the folder moved; its old path must go.
    if (auto known = pathOfWd_.find(wd); known != pathOfWd_.end() && known->second != folder)
        wdOfPath_.erase(known->second);
    pathOfWd_[wd] = folder;
    wdOfPath_[folder] = wd;
    // From here on events cover the folder, and a listing kept beside them would report its
    // changes twice.
    std::erase(unwatched_, folder);
    listings_.erase(folder);
    return true;
}

// Watches every folder below `folder` (which is watched already or gets its watch first). With `report`,
// every entry found gives a created record, since the kernel did not report what was made before the watch.
// Without `report` a folder is read only for its subfolders: one whose link count says it has none is left
// unread (most of a synced tree's folders hold files alone). The count is read after the watch was added, so a
// folder made in it since comes as the kernel's event.
void RecursiveWatch::watchTree(const std::string& folder, bool report, Clock::time_point now)
{
    // Remembers the answer per device for this walk, so that statfs runs once per file system
    // rather than once per folder.
    std::map<dev_t, bool> subfoldersCounted;
    const auto holdsNoFolder = [&](const std::string& path) {
        struct stat info
        {
        };
        // Two links are the folder's name in its parent and its own "."; a single subfolder's ".."
        // would make it three.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_nlink != 2)
            return false;
        const auto known = subfoldersCounted.find(info.st_dev);
        return known != subfoldersCounted.end()
                   ? known->second
                   : subfoldersCounted.emplace(info.st_dev, countsSubfolders(path)).first->second;
    };
    // An explicit stack instead of recursion, so a deep tree does not use up the call stack.
    std::vector<std::string> folders{folder};
    while (!folders.empty()) {
        const std::string current = std::move(folders.back());
        folders.pop_back();
        // A refused watch does not end the descent: the folders below are still visited, and each
        // gets a watch or a listing of its own.
        if (current != folder || !wdOfPath_.count(current))
            addWatch(current);
        if (!report && holdsNoFolder(current))
            continue;
        DIR* dir = ::opendir(current.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == kFinderInfoName)
                continue;
            // Some file systems do not fill in d_type; only then is the extra lstat paid for.
            Kind kind = Kind::Other;
            if (entry->d_type == DT_DIR)
                kind = Kind::Folder;
            else if (entry->d_type == DT_UNKNOWN)
                kind = kindOf(current + "/" + name);
            if (kind != Kind::Folder && !report)
                continue; // files matter only when reported
            const std::string path = current + "/" + name;
            if (kind == Kind::Folder && skipped(path))
                continue;
            // The watch is added before the folder is read, so an item made in between can show up
            // both here and as an event. The open record shows that it is already reported.
            if (report && !openRecord_.count(path))
                record(Change{kind == Kind::Folder, Created, {}, path}, now, false);
            if (kind == Kind::Folder)
                folders.push_back(path);
        }
        ::closedir(dir);
    }
}

// Kernel watches follow the folder itself through a rename, so their numbers stay valid and just
// the paths kept here change. With "/r/old" renamed to "/r/new", "/r/old/x" becomes "/r/new/x".
void RecursiveWatch::repathTree(const std::string& from, const std::string& to)
{
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = wdOfPath_.lower_bound(from);
         it != wdOfPath_.end() && it->first.compare(0, from.size(), from) == 0;) {
        // Siblings can sort in between: "/a/b-x" comes after "/a/b" and before "/a/b/c". They are
        // stepped over, as ending the loop there would miss the real children.
        if (!isUnder(it->first, from)) {
            ++it;
            continue;
        }
        // Collected first and put back afterwards, since a new path may itself fall into the range
        // being walked.
        moved.emplace_back(to + it->first.substr(from.size()), it->second);
        it = wdOfPath_.erase(it);
    }
    for (auto& [path, wd] : moved) {
        pathOfWd_[wd] = path;
        wdOfPath_[path] = wd;
    }
    for (auto& path : unwatched_)
        if (isUnder(path, from))
            path = to + path.substr(from.size());
    // Keys of a map cannot be changed in place, so the listings are rebuilt under their new paths.
    std::map<std::string, Listing> listings;
    for (auto& [folder, entries] : listings_)
        listings[isUnder(folder, from) ? to + folder.substr(from.size()) : folder] = std::move(entries);
    listings_ = std::move(listings);
}

// Ends everything kept for a folder that has left the tree. Its watches would otherwise follow it
// and go on reporting changes under the old paths.
void RecursiveWatch::dropTree(const std::string& folder)
{
    for (auto it = wdOfPath_.lower_bound(folder);
         it != wdOfPath_.end() && it->first.compare(0, folder.size(), folder) == 0;) {
        if (!isUnder(it->first, folder)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(fd_.get(), it->second);
        // The kernel still queues an IN_IGNORED for the removed watch; handle() no longer finds
        // the number and passes over it.
        pathOfWd_.erase(it->second);
        it = wdOfPath_.erase(it);
    }
    std::erase_if(unwatched_, [&](const std::string& path) { return isUnder(path, folder); });
    std::erase_if(listings_, [&](const auto& item) { return isUnder(item.first, folder); });
}

// The first event sets the start and later ones leave it, so a steady stream of events cannot put
// the batch off.
void RecursiveWatch::startBatch(Clock::time_point now)
{
    if (!batchStart_)
        batchStart_ = now;
}

// Adds a change or folds it into the open record of its path. When folding, waitsForClose is not
// applied; handle() adjusts that flag itself.
void RecursiveWatch::record(Change change, Clock::time_point now, bool waitsForClose)
{
    startBatch(now);
    const std::string path = change.destPath;
    if (auto open = openRecord_.find(path); open != openRecord_.end()) {
        Pending& pending = pending_[open->second];
        if (precedence(change.event) < precedence(pending.change.event))
            pending.change.event = change.event;
        // Restarts the write wait of a file still being written.
        pending.lastEvent = now;
        return;
    }
    pending_.push_back(Pending{std::move(change), now, waitsForClose, false, 0});
    // The index stays valid because pending_ only grows between batches; takeBatch rebuilds both
    // together.
    openRecord_[path] = pending_.size() - 1;
}

void RecursiveWatch::handle(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name,
                            Clock::time_point now)
{
    // The kernel's queue overflowed and events were lost. This event belongs to no watch, so it
    // has to be tested before the lookup. The flag travels with the next batch.
    if (mask & IN_Q_OVERFLOW) {
        overflowed_ = true;
        startBatch(now);
        return;
    }
    // Events queued before a watch was dropped can still arrive for its number.
    const auto folderIt = pathOfWd_.find(wd);
    if (folderIt == pathOfWd_.end())
        return;
    // The kernel has ended this watch, for instance because the folder was deleted.
    if (mask & IN_IGNORED) {
        wdOfPath_.erase(folderIt->second);
        pathOfWd_.erase(folderIt);
        return;
    }
    // For a subfolder the parent's watch reports the same deletion or move by name. The root has
    // no watched parent, so its own event is the one that counts.
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (wd == rootWd_ && !openRecord_.count(root_))
            record(Change{true, RootChanged, root_, root_}, now, false);
        return;
    }
    // An event without a name concerns the watched folder itself.
    if (name.empty() || name == kFinderInfoName)
        return;
    const std::string path = folderIt->second + "/" + name;
    const bool isDir = mask & IN_ISDIR;
    if (isDir && skipped(path))
        return;

    if (mask & IN_CREATE) {
        const bool known = openRecord_.count(path) > 0;
        // A new regular file is held back until it is closed, so that it is not reported half
        // written. If no close comes, the write wait ends the delay.
        record(Change{isDir, Created, {}, path}, now, !isDir && !known && kindOf(path) == Kind::File);
        if (isDir) {
            addWatch(path);
            watchTree(path, true, now);
        }
    } else if (mask & IN_DELETE) {
        // Watches of a deleted folder end through IN_IGNORED, but listings have no kernel event to
        // end them.
        if (isDir)
            std::erase_if(listings_, [&](const auto& item) { return isUnder(item.first, path); });
        // Must run before the removal is recorded: a rename outranks a removal in precedence(), so
        // the removal would vanish into the open rename.
        foldRemovalOfArrival(path);
        // Created and removed within the batch: its removal is what is left. Whoever reads the batch may know
        // the item already (this process wrote it, or it was listed when its folder got a watch), so it must
        // hear that it went; a removal of an item it never knew costs it nothing.
        if (auto open = openRecord_.find(path);
            open != openRecord_.end() && pending_[open->second].change.event == Created)
            pending_[open->second].change.event = Removed;
        record(Change{isDir, Removed, {}, path}, now, false);
        // An item that is gone will send no close. record() has just made sure that the path has
        // an open record.
        pending_[openRecord_.at(path)].waitsForClose = false;
    } else if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        // An item renamed in this batch and written since: the rename keeps its record and the edit gets
        // one of its own after it, or the new content would never be reported.
        if (auto open = openRecord_.find(path);
            open != openRecord_.end() && pending_[open->second].change.event == Renamed && (mask & IN_MODIFY))
            openRecord_.erase(open);
        // Asked before record(), which would make the answer true in every case.
        const bool known = openRecord_.count(path) > 0;
        record(Change{isDir, Modified, {}, path}, now, !(mask & IN_CLOSE_WRITE));
        Pending& pending = pending_[openRecord_.at(path)];
        if (mask & IN_CLOSE_WRITE)
            pending.waitsForClose = false;
        else if (known && (pending.change.event == Created || pending.change.event == Modified))
            pending.waitsForClose = true;
    } else if (mask & IN_MOVED_FROM) {
        // A rename ends the old path's record; a record made in this batch becomes the rename's.
        Pending moved{Change{isDir, MovedAway, {}, path}, now, false, true, cookie};
        startBatch(now);
        // A created or modified record is overwritten in place by the move. Earlier renames and
        // arrivals keep theirs, so a to b to c gives two renames in order. The departed path has
        // no open record afterwards, and a new item there starts afresh.
        if (auto open = openRecord_.find(path); open != openRecord_.end()) {
            Pending& earlier = pending_[open->second];
            if (earlier.change.event == Created || earlier.change.event == Modified) {
                moved.written = earlier.change.event == Modified;
                earlier = std::move(moved);
                openRecord_.erase(open);
                return;
            }
            openRecord_.erase(open);
        }
        pending_.push_back(std::move(moved));
    } else if (mask & IN_MOVED_TO) {
        startBatch(now);
        // Whatever stood at this path has been replaced; its record must not absorb the arrival.
        openRecord_.erase(path);
        const bool isLink = kindOf(path) == Kind::Link;
        // Both halves of a rename carry the same cookie. The search runs from the newest record
        // back.
        auto partner = std::find_if(pending_.rbegin(), pending_.rend(),
                                    [&](const Pending& p) { return p.lone && p.cookie == cookie; });
        if (partner != pending_.rend()) {
            partner->lone = false;
            const std::string from = partner->change.destPath;
            // Done at once, because the next events from inside the moved folder are named through
            // pathOfWd_.
            if (isDir)
                repathTree(from, path);
            if (isLink) {
                // takeBatch drops records marked Other; erasing this one would shift the indexes
                // in openRecord_.
                partner->change.event = Other; // renamed links give nothing
                return;
            }
            partner->change.event = Renamed;
            partner->change.orgPath = from;
            partner->change.destPath = path;
            partner->lastEvent = now;
            if (partner->written && !isDir) {
                // Written before it moved: the edit is reported at the new path after the rename.
                pending_.push_back(Pending{Change{false, Modified, {}, path}, now, false, false, 0});
                openRecord_[path] = pending_.size() - 1;
                return;
            }
            // Turns the reverse position into an index: with five records and the partner second
            // from the end, the distance to rend is 4 and the index 3.
            openRecord_[path] = static_cast<size_t>(std::distance(partner, pending_.rend()) - 1);
            return;
        }
        if (isLink)
            return;
        struct stat info
        {
        };
        if (!listings_.empty() && ::lstat(path.c_str(), &info) == 0) {
            // From a folder without a watch: still a move inside the tree.
            if (auto origin = takeScannedOrigin(info)) {
                if (isDir)
                    repathTree(*origin, path);
                pending_.push_back(Pending{Change{isDir, Renamed, *origin, path}, now, false, false, 0});
                openRecord_[path] = pending_.size() - 1;
                // The moved folder came from a place without a watch, so its folders are tried for
                // watches here.
                if (isDir)
                    watchTree(path, false, now);
                return;
            }
        }
        // A folder from outside the tree gives one record for itself; its contents are watched but
        // not reported one by one.
        if (isDir) {
            addWatch(path);
            watchTree(path, false, now);
        }
        pending_.push_back(Pending{Change{isDir, MovedIn, {}, path}, now, false, false, 0});
        openRecord_[path] = pending_.size() - 1;
    }
    // IN_ATTRIB (modes, attributes, times) gives nothing.
}

// An item renamed or moved to `path` in this batch and removed there again: what is left to report at
// the path is its removal, and a renamed item is gone from where it came from as well.
void RecursiveWatch::foldRemovalOfArrival(const std::string& path)
{
    const auto open = openRecord_.find(path);
    if (open == openRecord_.end())
        return;
    const size_t index = open->second;
    Pending& arrival = pending_[index];
    if (arrival.change.event != Renamed && arrival.change.event != MovedIn)
        return;
    openRecord_.erase(open);
    if (arrival.change.event == MovedIn) {
        // The arrival cancels out, and the caller records the removal at this path.
        arrival.change.event = Other;
        return;
    }
    const std::string origin = arrival.change.orgPath;
    // Example: a renamed to b, then b deleted. This record becomes the removal of a, and the
    // caller adds the removal of b.
    arrival.change = Change{arrival.change.isFolder, Removed, {}, origin};
    arrival.waitsForClose = false;
    // If something new was made at the origin since, its open record stays in charge of that path.
    openRecord_.try_emplace(origin, index);
}

// Reads until the queue is empty, which the non-blocking descriptor shows by an error instead of
// waiting.
void RecursiveWatch::readEvents(Clock::time_point now)
{
    // The bytes are read as inotify_event structures, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The kernel pads the name with null bytes up to len; the string must stop at the
            // first.
            const std::string name = event->len ? std::string(event->name, ::strnlen(event->name, event->len)) : "";
            handle(event->wd, event->mask, event->cookie, name, now);
            // len includes the padding, so a 16-byte header with a name field of 16 moves on by
            // 32, to the next event.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Gives the wait in the form poll() takes: -1 for no limit, 0 for due now, otherwise milliseconds
// until the earliest of batch end, write wait and next scan.
int RecursiveWatch::timeoutMs(Clock::time_point now) const
{
    std::optional<Clock::time_point> due;
    if (batchStart_)
        due = *batchStart_ + options_.latency;
    // Records carried over from an earlier batch have no batchStart_ any more; their own write
    // wait is what brings them out.
    for (const auto& pending : pending_)
        if (pending.waitsForClose && (!due || pending.lastEvent + options_.writeWait < *due))
            due = pending.lastEvent + options_.writeWait;
    if (nextScan_ && (!due || *nextScan_ < *due))
        due = nextScan_;
    if (!due)
        return -1;
    if (*due <= now)
        return 0;
    // Rounded up: with 0.4 ms left, rounding down would give 0, which takeBatch reads as due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count());
}

// Returns nothing until something is due. A batch may come out empty when its records were all
// dropped or carried over.
std::optional<Batch> RecursiveWatch::takeBatch(Clock::time_point now)
{
    // Changes found by the scan start a batch like events do, so they wait out the latency as
    // well.
    if (nextScan_ && *nextScan_ <= now) {
        nextScan_.reset();
        scanUnwatched(now);
        if (!unwatched_.empty())
            nextScan_ = now + options_.scanInterval;
    }
    const int timeout = timeoutMs(now);
    if (timeout != 0)
        return std::nullopt;
    // Has to come before the loop, which takes each move still without a partner as having left
    // the tree.
    pairLoneMovesWithScans();
    Batch batch;
    batch.overflowed = std::exchange(overflowed_, false);
    std::vector<Pending> carried;
    for (auto& pending : pending_) {
        if (pending.change.event == Other)
            continue;
        if (pending.lone) {
            pending.change.event = MovedAway;
            if (pending.change.isFolder)
                dropTree(pending.change.destPath);
        }
        // Still being written: kept with its last event time, so the wait goes on where it was.
        if (pending.waitsForClose && now < pending.lastEvent + options_.writeWait) {
            carried.push_back(std::move(pending));
            continue;
        }
        switch (OwnChanges::shared().match(pending.change)) {
        case OwnChanges::Match::Own:
            continue;
        case OwnChanges::Match::OwnThenChanged:
            // This process's change, edited since: what is left to report is the edit.
            if (pending.change.isFolder)
                continue;
            pending.change = Change{false, Modified, {}, pending.change.destPath};
            break;
        case OwnChanges::Match::None:
            break;
        }
        batch.changes.push_back(std::move(pending.change));
    }
    pending_ = std::move(carried);
    // The carried records have new positions, so the old indexes are void.
    openRecord_.clear();
    for (size_t i = 0; i < pending_.size(); ++i)
        openRecord_[pending_[i].change.destPath] = i;
    batchStart_.reset();
    return batch;
}

// Returns nothing when the folder cannot be opened, which callers can tell from an empty folder.
// Links and entries that vanish during the read are left out.
std::optional<RecursiveWatch::Listing> RecursiveWatch::listing(const std::string& folder)
{
    Listing entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == ".." || name == kFinderInfoName)
            continue;
        struct stat info
        {
        };
        if (::lstat((folder + "/" + name).c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        entries[name] = Entry{info.st_dev, info.st_ino, S_ISDIR(info.st_mode), info.st_size,
                              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }
    ::closedir(dir);
    return entries;
}

// Finds where an arriving item was last listed. A folder is known by device and inode alone, as
// its size and mtime change with its contents; a file must match in those too.
std::optional<std::string> RecursiveWatch::takeScannedOrigin(const struct stat& info)
{
    const std::int64_t mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    for (auto& [folder, entries] : listings_)
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.device == info.st_dev && it->second.inode == info.st_ino &&
                (it->second.isFolder || (it->second.size == info.st_size && it->second.mtimeNs == mtimeNs))) {
                const std::string origin = folder + "/" + it->first;
                // Taken out of the listing, or the next scan would report the item as gone as
                // well.
                entries.erase(it);
                return origin;
            }
    return std::nullopt;
}

// A lone moved-from whose item now stands in a folder without a watch is a move inside the tree: the
// folder's fresh listing holds a new entry of the same name and kind.
void RecursiveWatch::pairLoneMovesWithScans()
{
    if (listings_.empty())
        return;
    for (auto& pending : pending_) {
        if (!pending.lone)
            continue;
        const std::string& from = pending.change.destPath;
        const std::string name = from.substr(from.find_last_of('/') + 1);
        for (auto& [folder, entries] : listings_) {
            const Listing now = listing(folder).value_or(Listing{});
            const auto found = now.find(name);
            if (found == now.end() || found->second.isFolder != pending.change.isFolder)
                continue;
            // The same inode under this name was there at the last listing, so it is not what has
            // just moved in.
            const auto known = entries.find(name);
            if (known != entries.end() && known->second.inode == found->second.inode)
                continue;
            // Put into the stored listing, so that the next scan does not take it for a new item.
            entries[name] = found->second;
            pending.lone = false;
            pending.change = Change{pending.change.isFolder, Renamed, from, folder + "/" + name};
            if (pending.change.isFolder)
                dropTree(from);
            break;
        }
    }
}

// Compares each folder without a watch with its last listing and gives the records a watch would have
// given; then tries the watches again.
void RecursiveWatch::scanUnwatched(Clock::time_point now)
{
    struct Item
    {
        std::string path;
        bool isFolder;
        off_t size;
        std::int64_t mtimeNs;
    };
    // Keyed by device and inode, so an item moved between two scanned folders appears in both maps
    // under one key.
    std::map<std::pair<dev_t, ino_t>, Item> gone, added;
    // Moves out of watched folders are settled first; their items would otherwise be found below
    // as created.
    pairLoneMovesWithScans();
    // Works on a copy, as the stored listing is replaced inside the loop while the old one is
    // still the one compared.
    const auto folders = listings_;
    for (const auto& [folder, old] : folders) {
        // A folder that cannot be read is reported by its parent's listing (removed, or moved and re-pathed).
        const auto read = listing(folder);
        if (!read)
            continue;
        const Listing& current = *read;
        for (const auto& [name, entry] : old) {
            const auto found = current.find(name);
            if (found == current.end() || found->second.inode != entry.inode)
                gone[{entry.device, entry.inode}] =
                    Item{folder + "/" + name, entry.isFolder, entry.size, entry.mtimeNs};
            else if (!entry.isFolder && (found->second.size != entry.size || found->second.mtimeNs != entry.mtimeNs))
                record(Change{false, Modified, {}, folder + "/" + name}, now, false);
        }
        for (const auto& [name, entry] : current) {
            const auto known = old.find(name);
            // A name now held by another inode goes into both maps. Its removal is recorded first
            // and the creation then folds over it, so the path ends up with one created record.
            if (known == old.end() || known->second.inode != entry.inode)
                added[{entry.device, entry.inode}] =
                    Item{folder + "/" + name, entry.isFolder, entry.size, entry.mtimeNs};
        }
        if (listings_.count(folder))
            listings_[folder] = current;
    }
    for (const auto& [id, item] : gone) {
        // A moved file keeps its size and mtime; a new file that got a freed inode does not.
        auto moved = added.find(id);
        if (moved != added.end() && !item.isFolder &&
            (moved->second.size != item.size || moved->second.mtimeNs != item.mtimeNs))
            moved = added.end();
        if (moved != added.end()) {
            record(Change{item.isFolder, Renamed, item.path, moved->second.path}, now, false);
            if (item.isFolder)
                repathTree(item.path, moved->second.path);
            // Already reported as a rename, so it must not come up again as created.
            added.erase(moved);
            continue;
        }
        record(Change{item.isFolder, Removed, {}, item.path}, now, false);
        if (item.isFolder)
            dropTree(item.path);
    }
    for (const auto& [id, item] : added) {
        if (item.isFolder && skipped(item.path))
            continue;
        record(Change{item.isFolder, Created, {}, item.path}, now, false);
        if (item.isFolder)
            watchTree(item.path, true, now);
    }
    // A copy, since addWatch takes a folder out of unwatched_ when it succeeds. The retry comes
    // after the comparison because success also discards the listing compared with.
    const std::vector<std::string> retry = unwatched_;
    for (const auto& folder : retry)
        addWatch(folder);
}

// Hands over the folders refused a watch since the last call and empties the list, so each refusal
// is told once.
std::vector<std::string> RecursiveWatch::takeUnwatchedFolders()
{
    return std::exchange(newlyUnwatched_, {});
}

} // namespace platform::fswatch
