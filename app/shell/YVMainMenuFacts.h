#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the status menu reads of the session, the preferences, the database and the engine, and what it
// asks of them. live() answers from the running program; tests fill their own.
struct YVMainMenuFacts
{
    struct SyncFile
    {
        std::string name;
        // The larger of the local and the server size.
        std::int64_t size = 0;
    };

    std::function<int()> loginStatus;
    // The sync root path of the preferences (getLocationSyncRootPath): empty when none is recorded.
    std::function<std::string()> syncRootPath;
    std::function<bool()> syncRootExistsOnDisk;
    std::function<bool()> isSyncSettingListEmpty;
    std::function<bool()> isExistSyncFailedItem;
    std::function<bool()> isSyncEnginePaused;
    std::function<std::optional<SyncFile>()> currentSyncFile;
    std::function<void(bool)> pauseSyncTask;
    std::function<void()> closeMqtt;
    std::function<std::string()> localConfigEnv;
    std::function<void(const std::string&)> changeConfigEnv;
    std::function<void()> relaunchApplication;

    static YVMainMenuFacts live(std::function<int()> loginStatus);
};

// The repeating timer of the status icon's animation. The Qt view runs a QTimer; tests record.
class YVIconTimer
{
public:
    virtual ~YVIconTimer() = default;
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isValid() const = 0;
};
