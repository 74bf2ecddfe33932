#pragma once

#include "finder-extension/YVFinderMenuModel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glib.h>

typedef struct _NautilusFileInfo NautilusFileInfo;
class FinderConnector;
class YVFinderSyncCore;
class YVFinderSyncWatchdog;

// What the module holds while the file manager keeps it loaded: the core, the watchdog and the items
// the file manager asked about. The file manager keeps no list of shown folders, so the module keeps a
// weak reference to each item it was asked about (main thread only); a status change queues its path and
// one idle callback on the default main context invalidates every queued item still alive.
class YVFinderSyncModule
{
public:
    // `withWatchdog` false: no port is taken (tests drive the core directly).
    explicit YVFinderSyncModule(bool withWatchdog = true);
    // On the main thread: stops the watchdog, releases the port and drops the pending idle pass.
    ~YVFinderSyncModule();
    YVFinderSyncModule(const YVFinderSyncModule&) = delete;
    YVFinderSyncModule& operator=(const YVFinderSyncModule&) = delete;

    // The loaded module's instance; null outside initialize .. shutdown.
    static YVFinderSyncModule* current();
    static void setCurrent(std::unique_ptr<YVFinderSyncModule> module);

    // The file manager's calls, on its main thread.
    void updateFileInfo(NautilusFileInfo* file);
    GList* fileItems(GList* files);

    const std::shared_ptr<YVFinderSyncCore>& core() const { return core_; }
    // The emblem a status shows, without the file manager's "emblem-" prefix; empty for none.
    std::string emblemFor(std::uint16_t status) const;

private:
    class WeakFileInfo;
    void queueInvalidation(const std::string& nfdPath, bool all);
    static gboolean runInvalidationPass(gpointer module);
    void invalidateQueued();
    void loadEmblems();

    std::shared_ptr<YVFinderSyncCore> core_;
    std::unique_ptr<YVFinderSyncWatchdog> watchdog_;
    // Status -> emblem name, for the statuses with an installed icon.
    std::unordered_map<std::uint16_t, std::string> emblems_;
    // Main thread only.
    std::unordered_map<std::string, std::unique_ptr<WeakFileInfo>> shownItems_;
    std::size_t sweepAt_ = 1024;
    // Filled from the listener thread, emptied by the idle pass.
    std::mutex pendingMutex_;
    std::unordered_set<std::string> pendingPaths_;
    bool pendingAll_ = false;
    guint idleSource_ = 0;
};
