#include "platform/fswatch/RecursiveWatch.h"

#include "platform/fswatch/OwnChanges.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::fswatch {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK |
                                     IN_ONLYDIR;

constexpr const char* kFinderInfoName = ".DS_Store";

// Which change wins when several fold into one record: created, then the renames, then removed, then modified.
int precedence(std::int32_t code)
{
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

enum class Kind { None, Folder, File, Link, Other };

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

bool isUnder(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

} // namespace

std::unique_ptr<RecursiveWatch> RecursiveWatch::open(const std::string& root, WatchOptions options)
{
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return nullptr;
    std::string trimmed = root;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::unique_ptr<RecursiveWatch> watch(new RecursiveWatch(std::move(fd), trimmed, std::move(options)));
    if (!watch->addWatch(watch->root_)) {
        const int error = errno;
        watch.reset();
        errno = error;
        return nullptr;
    }
    watch->rootWd_ = watch->wdOfPath_.at(watch->root_);
    watch->watchTree(watch->root_, false, Clock::now());
    return watch;
}

RecursiveWatch::RecursiveWatch(UniqueFd fd, std::string root, WatchOptions options)
    : fd_(std::move(fd)), root_(std::move(root)), options_(std::move(options))
{
}

RecursiveWatch::~RecursiveWatch() = default;

bool RecursiveWatch::skipped(const std::string& path) const
{
    return options_.skipFolder && options_.skipFolder(path);
}

bool RecursiveWatch::addWatch(const std::string& folder)
{
    const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), kWatchMask);
    if (wd < 0) {
        if (errno == ENOSPC && std::find(unwatched_.begin(), unwatched_.end(), folder) == unwatched_.end()) {
            unwatched_.push_back(folder);
            newlyUnwatched_.push_back(folder);
        }
        return false;
    }
    if (auto old = wdOfPath_.find(folder); old != wdOfPath_.end() && old->second != wd)
        pathOfWd_.erase(old->second);
    if (auto known = pathOfWd_.find(wd); known != pathOfWd_.end() && known->second != folder)
        wdOfPath_.erase(known->second);
    pathOfWd_[wd] = folder;
    wdOfPath_[folder] = wd;
    std::erase(unwatched_, folder);
    return true;
}

// Watches every folder below `folder` (which is watched already or gets its watch first). With `report`,
// every entry found gives a created record, since the kernel did not report what was made before the watch.
void RecursiveWatch::watchTree(const std::string& folder, bool report, Clock::time_point now)
{
    std::vector<std::string> folders{folder};
    while (!folders.empty()) {
        const std::string current = std::move(folders.back());
        folders.pop_back();
        if (current != folder || !wdOfPath_.count(current))
            addWatch(current);
        DIR* dir = ::opendir(current.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == kFinderInfoName)
                continue;
            const std::string path = current + "/" + name;
            Kind kind = Kind::Other;
            if (entry->d_type == DT_DIR)
                kind = Kind::Folder;
            else if (entry->d_type == DT_UNKNOWN)
                kind = kindOf(path);
            if (kind == Kind::Folder && skipped(path))
                continue;
            if (report && !openRecord_.count(path))
                record(Change{kind == Kind::Folder, Created, {}, path}, now, false);
            if (kind == Kind::Folder)
                folders.push_back(path);
        }
        ::closedir(dir);
    }
}

void RecursiveWatch::repathTree(const std::string& from, const std::string& to)
{
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = wdOfPath_.lower_bound(from);
         it != wdOfPath_.end() && it->first.compare(0, from.size(), from) == 0;) {
        if (!isUnder(it->first, from)) {
            ++it;
            continue;
        }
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
}

void RecursiveWatch::dropTree(const std::string& folder)
{
    for (auto it = wdOfPath_.lower_bound(folder);
         it != wdOfPath_.end() && it->first.compare(0, folder.size(), folder) == 0;) {
        if (!isUnder(it->first, folder)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(fd_.get(), it->second);
        pathOfWd_.erase(it->second);
        it = wdOfPath_.erase(it);
    }
    std::erase_if(unwatched_, [&](const std::string& path) { return isUnder(path, folder); });
}

void RecursiveWatch::startBatch(Clock::time_point now)
{
    if (!batchStart_)
        batchStart_ = now;
}

void RecursiveWatch::record(Change change, Clock::time_point now, bool waitsForClose)
{
    startBatch(now);
    const std::string path = change.destPath;
    if (auto open = openRecord_.find(path); open != openRecord_.end()) {
        Pending& pending = pending_[open->second];
        if (precedence(change.event) < precedence(pending.change.event))
            pending.change.event = change.event;
        pending.lastEvent = now;
        return;
    }
    pending_.push_back(Pending{std::move(change), now, waitsForClose, false, 0});
    openRecord_[path] = pending_.size() - 1;
}

void RecursiveWatch::handle(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name,
                            Clock::time_point now)
{
    if (mask & IN_Q_OVERFLOW) {
        overflowed_ = true;
        startBatch(now);
        return;
    }
    const auto folderIt = pathOfWd_.find(wd);
    if (folderIt == pathOfWd_.end())
        return;
    if (mask & IN_IGNORED) {
        wdOfPath_.erase(folderIt->second);
        pathOfWd_.erase(folderIt);
        return;
    }
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (wd == rootWd_ && !openRecord_.count(root_))
            record(Change{true, RootChanged, root_, root_}, now, false);
        return;
    }
    if (name.empty() || name == kFinderInfoName)
        return;
    const std::string path = folderIt->second + "/" + name;
    const bool isDir = mask & IN_ISDIR;
    if (isDir && skipped(path))
        return;

    if (mask & IN_CREATE) {
        const bool known = openRecord_.count(path) > 0;
        record(Change{isDir, Created, {}, path}, now, !isDir && !known && kindOf(path) == Kind::File);
        if (isDir) {
            addWatch(path);
            watchTree(path, true, now);
        }
    } else if (mask & IN_DELETE) {
        record(Change{isDir, Removed, {}, path}, now, false);
        pending_[openRecord_.at(path)].waitsForClose = false;
    } else if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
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
        if (auto open = openRecord_.find(path); open != openRecord_.end()) {
            Pending& earlier = pending_[open->second];
            if (earlier.change.event == Created || earlier.change.event == Modified) {
                earlier = std::move(moved);
                openRecord_.erase(open);
                return;
            }
            openRecord_.erase(open);
        }
        pending_.push_back(std::move(moved));
    } else if (mask & IN_MOVED_TO) {
        startBatch(now);
        openRecord_.erase(path);
        const bool isLink = kindOf(path) == Kind::Link;
        auto partner = std::find_if(pending_.rbegin(), pending_.rend(),
                                    [&](const Pending& p) { return p.lone && p.cookie == cookie; });
        if (partner != pending_.rend()) {
            partner->lone = false;
            const std::string from = partner->change.destPath;
            if (isDir)
                repathTree(from, path);
            if (isLink) {
                partner->change.event = Other; // renamed links give nothing
                return;
            }
            partner->change.event = Renamed;
            partner->change.orgPath = from;
            partner->change.destPath = path;
            partner->lastEvent = now;
            openRecord_[path] = static_cast<size_t>(std::distance(partner, pending_.rend()) - 1);
            return;
        }
        if (isLink)
            return;
        if (isDir) {
            addWatch(path);
            watchTree(path, false, now);
        }
        pending_.push_back(Pending{Change{isDir, MovedIn, {}, path}, now, false, false, 0});
        openRecord_[path] = pending_.size() - 1;
    }
    // IN_ATTRIB (modes, attributes, times) gives nothing.
}

void RecursiveWatch::readEvents(Clock::time_point now)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const std::string name = event->len ? std::string(event->name, ::strnlen(event->name, event->len)) : "";
            handle(event->wd, event->mask, event->cookie, name, now);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

int RecursiveWatch::timeoutMs(Clock::time_point now) const
{
    std::optional<Clock::time_point> due;
    if (batchStart_)
        due = *batchStart_ + options_.latency;
    for (const auto& pending : pending_)
        if (pending.waitsForClose && (!due || pending.lastEvent + options_.writeWait < *due))
            due = pending.lastEvent + options_.writeWait;
    if (!due)
        return -1;
    if (*due <= now)
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count());
}

std::optional<Batch> RecursiveWatch::takeBatch(Clock::time_point now)
{
    const int timeout = timeoutMs(now);
    if (timeout != 0)
        return std::nullopt;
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
    openRecord_.clear();
    for (size_t i = 0; i < pending_.size(); ++i)
        openRecord_[pending_[i].change.destPath] = i;
    batchStart_.reset();
    return batch;
}

std::vector<std::string> RecursiveWatch::takeUnwatchedFolders()
{
    return std::exchange(newlyUnwatched_, {});
}

} // namespace platform::fswatch
