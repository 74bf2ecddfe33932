#pragma once

// File tasks end to end: the program's start in process with the real executor, against the local drive
// service, in a temp folder that keeps `user.` attributes. Besides the trees, cases read what the
// program reports: failed items and rows in the user's database, badges, alerts and launch-helper
// messages (recorded), and the service's request log.

#include "tests/e2e/E2EFixture.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonDef.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/shell/YVHeadlessStart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace e2etest {

// The alerts the program shows, by message key.
class RecordingAlerts final : public YVAlertManager
{
public:
    RecordingAlerts() { YVAlertManager::setShared(this); }
    ~RecordingAlerts() override { YVAlertManager::setShared(nullptr); }
    void showAlertWithTitle(const std::string&, const std::string& andMessage, const std::string&, Block) override
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(andMessage);
    }
    std::vector<std::string> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

// The file-launch helper's messages; the attribute work stays the program's own.
class RecordingOpenWith final : public YVOpenWithBridge
{
public:
    RecordingOpenWith() { YVOpenWithBridge::setShared(this); }
    ~RecordingOpenWith() override { YVOpenWithBridge::setShared(nullptr); }
    void fileDownLoadSuccess(const std::string& path) override
    {
        std::lock_guard lock(mutex_);
        local_.push_back(path);
    }
    std::vector<std::string> local() const
    {
        std::lock_guard lock(mutex_);
        return local_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> local_;
};

class FileTaskE2E : public E2E
{
protected:
    explicit FileTaskE2E(bool broker = false) : E2E(broker) {}

    void TearDown() override
    {
        if (started_) {
            EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
        }
        // Before the recorders go with this fixture.
        settleProgramWork();
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(nullptr);
        YVCommonDef::setFreeSpaceSource(nullptr);
    }

    // Starts the program with its executor and waits until its first pass has made its decisions.
    void startProgram(const YVHeadlessOptions& given)
    {
        YVHeadlessStart::installTaskExecutor();
        std::string error;
        ASSERT_TRUE(YVHeadlessStart::start(given, session_, error)) << error;
        started_ = true;
        ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests(); }, kE2EWait));
    }
    void startProgram() { startProgram(options()); }
    // Ends the program as the tray's quit does (its rows written out) and starts it again.
    void restartProgram()
    {
        ASSERT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
        started_ = false;
        startProgram();
    }
    // A fresh pass, as the program starts one when it has to read both sides again.
    static void syncAgain() { YVCoreSyncController::sharedInstance().requestSyncRestart(); }
    static bool idle() { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }

    // The path as the program names it to the Finder: "/My Drive.localized/<relative>".
    static std::string finderPath(const std::string& relative) { return std::string("/") + kMyDriveName + relative; }

    // Sets fields of the service's record of the item at the path.
    void setServerItem(const std::string& path, nlohmann::json fields)
    {
        fields["resourceKey"] = serverKey(path);
        control().post("/store/item", fields);
    }
    // Gives the file at the path (in a folder below My Drive) new content on the service; its date moves on.
    void changeServerContent(const std::string& path, const std::string& content)
    {
        const fs::path at(path);
        const std::string parent = at.parent_path() == "/" ? control().personalRootKey()
                                                           : serverKey(at.parent_path().string());
        control().makeFile(parent, at.filename().string(), content);
    }

    static struct stat statOf(const fs::path& path)
    {
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0)
            info.st_mode = 0;
        return info;
    }

    // The failed items as "<path below My Drive> <job> <code>"; the hidden retry markers left out.
    static std::vector<std::string> failures()
    {
        std::vector<std::string> lines;
        const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
        if (!database)
            return lines;
        for (const auto& item : database->getFailItems().value_or(std::vector<YVFailItemInfo>())) {
            if (item.errCode == kYVSyncFailCodeRetryMarker)
                continue;
            std::string path = item.localPath();
            const auto at = path.find(kMyDriveName);
            if (at != std::string::npos)
                path = path.substr(at + std::string(kMyDriveName).size());
            lines.push_back(path + " " + std::to_string(item.syncNo) + " " + std::to_string(item.errCode));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The file record of the item at the path below My Drive.
    static std::optional<YVFileInformationDB> row(const std::string& relative)
    {
        const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
        if (!database)
            return std::nullopt;
        return database->queryItemRelativePathFromFileInformationDB(finderPath(relative));
    }
    // The server paths of the sync-setting rows.
    static std::vector<std::string> settingPaths()
    {
        std::vector<std::string> paths;
        for (const auto& setting :
             YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>()))
            paths.push_back(setting.serverPath());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // The badges sent for the local path, in order.
    std::vector<int> badgesOf(const fs::path& path) const
    {
        std::vector<int> badges;
        const std::string tail = " " + path.string();
        for (const auto& call : finder_.calls()) {
            if (call.starts_with("status ") && call.ends_with(tail))
                badges.push_back(std::stoi(call.substr(7)));
        }
        return badges;
    }

    RecordingAlerts alerts_;
    RecordingOpenWith openWith_;
    bool started_ = false;
};

} // namespace e2etest
