#pragma once

#include "app/localfolder/YVFileSystemEventObject.h"
#include "app/localfolder/YVWatchFileSystemOperation.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class YVLocalSyncInfo;

// Owns the file watch of the sync root and turns each batch of records into local change events for the
// sync controller; changes of the sync root, the root folders and synced first-layer folders remove their
// configuration rows and are posted on the main queue instead. Start and stop run on the controller's
// threads; batches are handled on the watch thread.
class YVWatchFileSystemMgr
{
public:
    static constexpr const char* kDissmissSyncLocationNotification = "YVDissmissSyncLocationNotification";
    static constexpr const char* kFirstLayerRootFolderChange = "YVFirstLayerRootFolderChange";
    static constexpr const char* kSharedFolderNameKey = "sharedFolderName";
    static constexpr const char* kSyncTypeKey = "syncType";

    // What a batch is classified against: the paths of the watch that made it.
    struct Snapshot
    {
        std::string rootPath;
        std::vector<std::string> watchPaths;
    };

    YVWatchFileSystemMgr();
    explicit YVWatchFileSystemMgr(YVWatchFileSystemOperation::Settings settings);
    ~YVWatchFileSystemMgr();
    YVWatchFileSystemMgr(const YVWatchFileSystemMgr&) = delete;
    YVWatchFileSystemMgr& operator=(const YVWatchFileSystemMgr&) = delete;

    // Starts watching, replacing a running watch; an empty list changes nothing.
    void startWatchPaths(const std::vector<std::string>& paths);
    // Stops watching; once it returns, the watch sends nothing more.
    void stopWatch();
    bool isWatching() const;

    // One batch, on the watch thread.
    void notifyFolderChange(const std::vector<YVFileSystemEventObject>& events);
    void notifyFolderChange(const std::vector<YVFileSystemEventObject>& events, const Snapshot& snapshot);
    // The kernel dropped events: deletions wait for a fresh start of sync, which reads the disk again.
    void notifyEventsDropped();

    std::vector<YVFileSystemEventObject> filterDuplicateEvent(const std::vector<YVFileSystemEventObject>& events);
    static bool isReplaceChooseBothExistAction(const YVFileSystemEventObject& event,
                                               const YVFileSystemEventObject& nextEvent);
    void checkFileEvents(const std::vector<YVFileSystemEventObject>& events, const Snapshot& snapshot);

    // Root-folder and synced-folder changes; YES when the change was dealt with here.
    void notifyRootFolderChanged();
    bool checkShareAndGroupByDeleted(const std::string& path);
    bool checkIsRootPathChanged(const std::string& oldPath, const std::string& newPath);
    YVSyncTarget getChangedTarget(const std::string& path) const;
    std::string getMyDriveRootPath() const;
    std::vector<YVLocalSyncInfo> findChangedFoldersInConfigPaths(const std::vector<YVLocalSyncInfo>& rows,
                                                                 YVSyncTarget syncType) const;
    void dealWithArrayDeleteSyncSetting(const std::vector<YVLocalSyncInfo>& rows);

    std::string rootPath() const;

private:
    void processMoveFileEvent(const YVFileSystemEventObject& event, const Snapshot& snapshot);
    void processMoveInFileEvent(const YVFileSystemEventObject& event, const Snapshot& snapshot);
    void processMoveAwayFileEvent(const YVFileSystemEventObject& event, const Snapshot& snapshot);
    static bool isIgnoreRoot(const std::string& path, const Snapshot& snapshot);
    bool checkDestIsRoot(const std::string& path) const;
    // The synced folders that a change of `path` hits and whose folder is gone from disk.
    std::vector<YVLocalSyncInfo> checkIsSubrootChanged(const std::string& path) const;
    bool removeRowsAndNotify(const std::vector<YVLocalSyncInfo>& rows, const std::string& notifiedPath);

    YVWatchFileSystemOperation::Settings settings_;
    mutable std::mutex mutex_;
    std::string mRootPath;
    std::optional<std::vector<std::string>> mWatchRootPaths;
    std::shared_ptr<YVWatchFileSystemOperation> operation_;
    std::thread thread_;
};
