/*
 * Three test doubles turn calls into data a test can compare afterwards. The bridge and the
 * application delegate write a recorded call as one line of text through add, while the connector
 * keeps its messages and a connect count under its own mutex. Each constructor puts its object in
 * the base's shared slot and each destructor sets that slot to nullptr without restoring an
 * earlier one, so two of the same kind must not overlap.
 */
#pragma once

// Recording stand-ins of what the sync engine reports to: the Finder bridge, the Endpoint Security
// connector and the application delegate with its windows. Each installs itself for its life.

#include "app/engine/seam/YVAppDelegate.h"
#include "app/engine/seam/YVServerUpdateInfo.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/localfolder/YVESConnector.h"
#include "tests/support/CallLog.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yvtest {

class RecordingFinderSyncBridge : public YVFinderSyncBridge, public CallLog
{
public:
    RecordingFinderSyncBridge() { YVFinderSyncBridge::setShared(this); }
    ~RecordingFinderSyncBridge() override { YVFinderSyncBridge::setShared(nullptr); }

    void setupSyncPath(const std::string& path) override { add("setup " + path); }
    void updateSyncStatusWithSyncPath(const std::string& path, std::uint16_t status) override
    {
        // The number goes before the path, so a path with spaces is simply the rest of the line:
        // status 2 for "/a b" gives "status 2 /a b".
        add("status " + std::to_string(status) + " " + path);
    }
    void clearFinderSyncStatus() override { add("clear"); }
    void migrateDataAfterRenameFolder(const std::string& path, const std::string& dest) override
    {
        add("migrate " + path + " > " + dest);
    }

    // Empties the recorded lines, unlike clearFinderSyncStatus, which adds a line "clear".
    void reset() { clear(); }
};

class RecordingESConnector : public YVESConnector
{
public:
    RecordingESConnector() { YVESConnector::setShared(this); }
    ~RecordingESConnector() override { YVESConnector::setShared(nullptr); }

    void connect() override
    {
        std::lock_guard lock(mutex_);
        ++connects_;
    }
    void sendMessageToSE(const std::string& text, int msgId) override
    {
        std::lock_guard lock(mutex_);
        // Stored id first, the reverse of the parameter order.
        messages_.emplace_back(msgId, text);
    }
    // Returns a copy made under the lock, so a test can walk it while another thread still sends.
    std::vector<std::pair<int, std::string>> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int connects() const
    {
        std::lock_guard lock(mutex_);
        return connects_;
    }

private:
    mutable std::mutex mutex_;
    int connects_ = 0;
    std::vector<std::pair<int, std::string>> messages_;
};

class RecordingAppDelegate : public YVAppDelegate, public CallLog
{
public:
    RecordingAppDelegate() { YVAppDelegate::setShared(this); }
    ~RecordingAppDelegate() override { YVAppDelegate::setShared(nullptr); }

    int loginStatus() const override { return 2; }
    void refreshMainMenuWithSyncProgressInfo(std::int64_t total, std::int64_t finish) override
    {
        // Total comes first: 3 finished of 10 reads "menu 10/3".
        add("menu " + std::to_string(total) + "/" + std::to_string(finish));
    }
    void abortModal() override { add("abortModal"); }
    void toastUserNotification(const YVServerUpdateInfo& info, const std::optional<std::string>&) override
    {
        add("toast " + std::to_string(info.act));
    }
    void clearAllUserNotification() override { add("clearNotifications"); }
};

} // namespace yvtest
