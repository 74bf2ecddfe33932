#include "platform/fswatch/OwnChanges.h"

#include "platform/core/NoDestructor.h"

#include <sys/stat.h>

#include <iterator>

namespace platform::fswatch {

namespace {

constexpr auto kUnsettledLifetime = std::chrono::seconds(60);

bool isRemoval(const Change& change)
{
    return change.event == Removed || change.event == MovedAway;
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
    const Ticket ticket = next_++;
    for (const auto& path : paths)
        if (!path.empty())
            byPath_.emplace(path, ticket);
    const auto expiry = expiries_.emplace(now + kUnsettledLifetime, ticket);
    entries_.emplace(ticket, Entry{kind, std::move(paths), std::nullopt, {}, expiry});
    return ticket;
}

void OwnChanges::settle(Ticket ticket, const std::string& resultPath)
{
    const auto identity = identityAt(resultPath);
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(ticket);
    if (it == entries_.end())
        return;
    it->second.result = identity;
    it->second.resultPath = resultPath;
    expiries_.erase(it->second.expiry);
    it->second.expiry = expiries_.emplace(Clock::now() + lifetime_, ticket);
}

void OwnChanges::withdraw(Ticket ticket)
{
    std::lock_guard lock(mutex_);
    erase(ticket);
}

void OwnChanges::setLifetime(Clock::duration lifetime)
{
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

void OwnChanges::erase(Ticket ticket)
{
    const auto it = entries_.find(ticket);
    if (it == entries_.end())
        return;
    for (const auto& path : it->second.paths) {
        auto [first, last] = byPath_.equal_range(path);
        while (first != last)
            first = first->second == ticket ? byPath_.erase(first) : std::next(first);
    }
    expiries_.erase(it->second.expiry);
    entries_.erase(it);
}

void OwnChanges::dropExpired(Clock::time_point now)
{
    while (!expiries_.empty() && expiries_.begin()->first <= now)
        erase(expiries_.begin()->second);
}

OwnChanges::Match OwnChanges::matchEntry(const Entry& entry, const Change& change,
                                         const std::optional<Identity>& current) const
{
    if (isRemoval(change)) {
        if (entry.kind == OwnChangeKind::Remove && !identityAt(change.destPath))
            return Match::Own;
        // A temporary name this process renamed away; the item it left at its final path is the user's to
        // move away (to the Trash, say) however soon after.
        if (entry.kind != OwnChangeKind::Remove && change.event == MovedAway &&
            (entry.resultPath.empty() || change.destPath != entry.resultPath) && !identityAt(change.destPath))
            return Match::Own;
        return Match::None;
    }
    if (entry.kind == OwnChangeKind::Remove)
        return Match::None;
    // A rename is this process's own only when the announcement names where the item went (every entry
    // looked at here names the path): a user's rename or move of an item this process has just written
    // keeps its inode, size and mtime.
    if (!entry.result || !current)
        return Match::Own; // still under way, or gone since (its removal gets a record of its own)
    const bool sameItem = current->device == entry.result->device && current->inode == entry.result->inode;
    if (sameItem &&
        (current->isFolder || (current->size == entry.result->size && current->mtimeNs == entry.result->mtimeNs)))
        return Match::Own;
    // The item this process left there was written since.
    if (sameItem && change.event != Created)
        return Match::OwnThenChanged;
    return Match::None;
}

OwnChanges::Match OwnChanges::match(const Change& change)
{
    // Read before the lock: what is at the path now decides whether the item is still ours.
    const auto current = isRemoval(change) ? std::nullopt : identityAt(change.destPath);
    std::lock_guard lock(mutex_);
    if (entries_.empty() || change.destPath.empty())
        return Match::None;
    dropExpired(Clock::now());
    Match found = Match::None;
    const auto [first, last] = byPath_.equal_range(change.destPath);
    for (auto it = first; it != last; ++it) {
        const Match result = matchEntry(entries_.at(it->second), change, current);
        if (result == Match::Own)
            return Match::Own;
        if (result == Match::OwnThenChanged)
            found = result;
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
