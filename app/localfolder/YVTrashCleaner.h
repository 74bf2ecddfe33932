#pragma once

#include <chrono>
#include <memory>
#include <string>

// Clears what the sync root leaves in the Trash: when the watcher reports an item moved out of the sync
// root, a freedesktop Trash record whose original path is the item's old path shows that the user trashed
// it. A trashed placeholder (or a file marked as malware) is removed with its record; a trashed folder
// that carried the placeholder flag loses its placeholders (its own files and sub-folders stay). A
// placeholder holds no data of its own, so nothing the user could restore is lost.
//
// Every step works from directory descriptors opened without following links, and only on items of the
// user who runs the application: a Trash entry swapped for a link, or somebody else's item, is left alone.
//
// Threads: itemMovedOut() is called on the watch thread; the look-ups run later on the global queue. The
// remembered folder sits behind one mutex. A cleaner that goes waits for a running look-up and drops
// the waiting ones.
class YVTrashCleaner
{
public:
    struct Settings
    {
        // The first look-up after the move; a missing record is looked up again after `retryDelay`,
        // `tries` look-ups in all.
        std::chrono::milliseconds firstDelay{150};
        std::chrono::milliseconds retryDelay{1000};
        int tries = 3;
    };

    enum class Outcome {
        NotInTrash,          // no Trash record names the old path
        Kept,                // found, and nothing there to remove
        Removed,             // the trashed item and its record are gone
        PlaceholdersRemoved, // the trashed folder stays without its placeholders
    };

    YVTrashCleaner();
    explicit YVTrashCleaner(Settings settings);
    ~YVTrashCleaner();
    YVTrashCleaner(const YVTrashCleaner&) = delete;
    YVTrashCleaner& operator=(const YVTrashCleaner&) = delete;

    static YVTrashCleaner& shared();

    // The watcher saw `oldPath` leave the sync root; the Trash is looked at later, never on this thread.
    void itemMovedOut(const std::string& oldPath);
    // One look-up now, on the calling thread.
    Outcome cleanNow(const std::string& oldPath);

    static const char* outcomeName(Outcome outcome);

private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state, const std::string& oldPath, int tryNumber);

    std::shared_ptr<State> state_;
};
