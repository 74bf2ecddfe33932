#include "platform/fswatch/OwnChanges.h"

#include "platform/core/NoDestructor.h"

#include <sys/stat.h>

#include <algorithm>

namespace platform::fswatch {

namespace {

constexpr auto kUnsettledLifetime = std::chrono::seconds(60);

bool isRemoval(const Change& change)
{
    return change.event == Removed || change.event == MovedAway;
}

bool holds(const std::vector<std::string>& paths, const std::string& path)
{
    return !path.empty() && std::find(paths.begin(), paths.end(), path) != paths.end();
}

} // namespace

OwnChanges& OwnChanges::shared()
{
    static platform::NoDestructor<OwnChanges> table; // process-wide, outlives every watch thread
    return *table;
}

std::optional<OwnChanges::Identity> OwnChanges::identityAt(const std::string& path)
{
    struct stat info
    {
    };
    if (path.empty() || ::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino, info.st_size,
                    static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                    S_ISDIR(info.st_mode)};
}

OwnChanges::Ticket OwnChanges::announce(OwnChangeKind kind, std::vector<std::string> paths)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    dropExpired(now);
    entries_.push_back(Entry{next_, kind, std::move(paths), std::nullopt, now + kUnsettledLifetime});
    return next_++;
}

void OwnChanges::settle(Ticket ticket, const std::string& resultPath)
{
    const auto identity = identityAt(resultPath);
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (entry.ticket != ticket)
            continue;
        entry.result = identity;
        entry.expires = Clock::now() + lifetime_;
    }
}

void OwnChanges::withdraw(Ticket ticket)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.ticket == ticket; });
}

void OwnChanges::setLifetime(Clock::duration lifetime)
{
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

void OwnChanges::dropExpired(Clock::time_point now)
{
    std::erase_if(entries_, [&](const Entry& entry) { return entry.expires <= now; });
}

OwnChanges::Match OwnChanges::match(const Change& change)
{
    const bool removal = isRemoval(change);
    // Read before the lock: what is at the path now decides whether the item is still ours.
    const auto current = removal ? std::nullopt : identityAt(change.destPath);
    std::lock_guard lock(mutex_);
    if (entries_.empty())
        return Match::None;
    dropExpired(Clock::now());
    Match found = Match::None;
    for (const auto& entry : entries_) {
        if (removal) {
            if (entry.kind == OwnChangeKind::Remove && holds(entry.paths, change.destPath) &&
                !identityAt(change.destPath))
                return Match::Own;
            if (entry.kind != OwnChangeKind::Remove && holds(entry.paths, change.destPath) &&
                change.event == MovedAway && !identityAt(change.destPath))
                return Match::Own; // a temporary name this process renamed away
            continue;
        }
        if (entry.kind == OwnChangeKind::Remove)
            continue;
        // A rename is this process's own only when the announcement names where the item went: a user's
        // rename or move of an item this process has just written keeps its inode, size and mtime.
        if (!holds(entry.paths, change.destPath))
            continue;
        if (!entry.result || !current)
            return Match::Own; // still under way, or gone since (its removal gets a record of its own)
        const bool sameItem = current->device == entry.result->device && current->inode == entry.result->inode;
        if (sameItem &&
            (current->isFolder || (current->size == entry.result->size && current->mtimeNs == entry.result->mtimeNs)))
            return Match::Own;
        // The item this process left there was written since.
        if (sameItem && holds(entry.paths, change.destPath) && change.event != Created)
            found = Match::OwnThenChanged;
    }
    return found;
}

OwnChanges::Scope::Scope(OwnChangeKind kind, std::vector<std::string> paths)
    : ticket_(OwnChanges::shared().announce(kind, std::move(paths)))
{
}

OwnChanges::Scope::~Scope()
{
    if (!settled_)
        OwnChanges::shared().withdraw(ticket_);
}

void OwnChanges::Scope::settle(const std::string& resultPath)
{
    OwnChanges::shared().settle(ticket_, resultPath);
    settled_ = true;
}

} // namespace platform::fswatch
