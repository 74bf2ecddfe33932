#pragma once

#include "platform/fswatch/RecursiveWatch.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::fswatch {

enum class OwnChangeKind { Create, Replace, Rename, Remove };

// The changes this process makes in the watched tree, so that the watch keeps them silent. A writer
// announces the path(s) of an item before it creates, replaces, renames or removes it, then settles the
// announcement with the result's path once done. A record is this process's own only while an
// announcement is unexpired and the item is still the one that resulted (same inode, size and mtime), so
// a user's edit right after still gets through. Thread-safe.
class OwnChanges
{
public:
    using Clock = std::chrono::steady_clock;
    using Ticket = std::uint64_t;

    enum class Match {
        None,           // not this process's change
        Own,            // drop the record
        OwnThenChanged, // this process's change, since changed again: a modification of the result
    };

    static OwnChanges& shared();

    // Before the change: its kind and every path it touches (a temporary name and the final one).
    Ticket announce(OwnChangeKind kind, std::vector<std::string> paths);
    // After the change: keeps the identity of the item now at `resultPath` (nothing for a removal).
    void settle(Ticket ticket, const std::string& resultPath = {});
    // The change did not happen.
    void withdraw(Ticket ticket);

    Match match(const Change& change);

    // How long a settled announcement holds (10 s; an unsettled one holds 60 s).
    void setLifetime(Clock::duration lifetime);

    // Announces on construction, settles with `settle`, withdraws when not settled.
    class Scope
    {
    public:
        Scope(OwnChangeKind kind, std::vector<std::string> paths);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        void settle(const std::string& resultPath = {});

    private:
        Ticket ticket_;
        bool settled_ = false;
    };

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
        bool isFolder = false;
    };
    using Expiries = std::multimap<Clock::time_point, Ticket>;
    struct Entry
    {
        OwnChangeKind kind;
        std::vector<std::string> paths;
        std::optional<Identity> result;
        // Where the settled change left its item: a move away from there is the user's, not a temporary
        // name of ours renamed away.
        std::string resultPath;
        Expiries::iterator expiry;
    };

    static std::optional<Identity> identityAt(const std::string& path);
    // These run with the mutex held.
    void dropExpired(Clock::time_point now);
    void erase(Ticket ticket);
    Match matchEntry(const Entry& entry, const Change& change, const std::optional<Identity>& current) const;

    std::mutex mutex_;
    // A writer may announce thousands of items within a lifetime (the placeholders of a large first
    // sync): a record finds the announcements of its path through the index, and expiry goes in order.
    std::unordered_map<Ticket, Entry> entries_;
    std::unordered_multimap<std::string, Ticket> byPath_;
    Expiries expiries_;
    Ticket next_ = 1;
    Clock::duration lifetime_ = std::chrono::seconds(10);
};

} // namespace platform::fswatch
