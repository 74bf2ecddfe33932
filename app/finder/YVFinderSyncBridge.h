#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The bridge to the Finder side: the sync root, each path's badge status and the clearing of every badge.
// All calls return at once. The program installs its bridge; until then the shared one only logs.
class YVFinderSyncBridge
{
public:
    virtual ~YVFinderSyncBridge() = default;

    // Sends the sync root when it exists.
    virtual void setupSyncPath(const std::string& path);
    // Sends one path's badge status.
    virtual void updateSyncStatusWithSyncPath(const std::string& path, std::uint16_t syncStatus);
    // Sends the status for every item below the folder (links not followed), while the engine runs.
    virtual void updateSyncStatusWithFolderPath(const std::string& folderPath, std::uint16_t syncStatus);
    // Moves the Finder side's badge data of a renamed folder to its new path.
    virtual void migrateDataAfterRenameFolder(const std::string& folderPath, const std::string& destFolderPath);
    // Clears every badge.
    virtual void clearFinderSyncStatus();
    // Waits until the messages sent so far went out; false when `bound` passed first.
    virtual bool waitUntilSent(std::chrono::milliseconds bound);

    static YVFinderSyncBridge& shareBridge();
    // Installs a bridge; nullptr restores the logging one. The caller keeps it alive.
    static void setShared(YVFinderSyncBridge* bridge);
    // YES when a bridge other than the logging one is installed.
    static bool hasShared();
};
