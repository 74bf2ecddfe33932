#pragma once

// A sync root in step with the local drive service, as a finished pass leaves it: the server tree on the
// service, the same tree on disk (contents, modification times to the second), the file rows (keys,
// sizes, dates, inodes), the configuration rows (My Drive whole, one share, one team folder, and a shared
// drive when asked) and a last sync time after the server's latest change. The real encrypted database,
// real HTTPS to the service. Free of the test framework, so the benchmark builds the same state.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/rest/YVNetworkGroupFolderSource.h"
#include "app/serverapi/YVGroupFolderSource.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"
#include "platform/time/Clock.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace syncedstate {

namespace fs = std::filesystem;

inline constexpr const char* kMyDrivePath = "/My Drive.localized";
inline constexpr const char* kShares = "/Shared folder.localized";
inline constexpr const char* kGroups = "/Group Folder.localized";
inline constexpr const char* kDrives = "/Shared Drive.localized";
inline constexpr const char* kShareLocal = "/Shared folder.localized/Plans@s7.localized";
inline constexpr const char* kTeamLocal = "/Group Folder.localized/Teamg1.localized";
inline constexpr const char* kDriveLocal = "/Shared Drive.localized/Hallp1.localized";
inline constexpr const char* kUpdateListPath = "/service/v2/sync/updateList";
inline constexpr const char* kResourceListPath = "/service/sync/resource/list";

// The engine as the builder sees it: what the build reported, and a switch that stops it.
struct SyncedEngine : YVBuildTreeNodeDelegate
{
    struct Failure
    {
        std::int64_t code = 0;
        std::string path;
        std::string domain;
        std::int64_t errorCode = 0;
    };
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>& root) override { completed.push_back(root); }
    void buildTreeFailed(std::int64_t code, const std::optional<std::string>& path,
                         const std::optional<YVError>& error) override
    {
        failures.push_back({code, path.value_or(""), error ? error->domain : "", error ? error->code : 0});
    }
    std::string buildTreeWithRootPath() override { return rootPath; }
    bool isFinishCacheTreeForSync() override { return true; }
    bool isSyncEngineRunning() override
    {
        if (stopWhen && stopWhen())
            running = false;
        return running;
    }
    std::vector<std::int64_t> codes() const
    {
        std::vector<std::int64_t> result;
        for (const auto& failure : failures)
            result.push_back(failure.code);
        return result;
    }

    std::string rootPath;
    std::atomic<bool> running{true};
    std::function<bool()> stopWhen;
    std::vector<std::shared_ptr<YVMergeRootFolder>> completed;
    std::vector<Failure> failures;
};

// The shape of the synced tree: folders "dN" of files "fN" under My Drive (the first folder also holds
// "sub/s0"), "top0" in the root; a share "Plans", a team folder "Team" and a drive "Hall" each hold "r0",
// "r1" and "inner/i0". Every file has the same bytes.
struct Layout
{
    int folders = 3;
    int filesPerFolder = 3;
    std::int64_t fileBytes = 8;
    bool share = true;
    bool team = true;
    bool drive = false;
};

// One synced item: its local relative path, server key and kind.
struct Item
{
    std::string relative;
    std::string key;
    std::string rootKey;
    bool isFolder = false;
};

class SyncedState
{
public:
    SyncedState() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"}) {}
    ~SyncedState() { tearDown(); }
    SyncedState(const SyncedState&) = delete;
    SyncedState& operator=(const SyncedState&) = delete;

    // The clients pointed at the service, the user's database opened, the four root folders on disk.
    void setUp()
    {
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("synced-state"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", "files.kaltopemra.example"}});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"PEMRA_LOC", "kr"}});
        YVResourceConfig::clearConfig();
        YVNetworkConfig::clearResourceLocation();
        YVUserInfo::singleUserInfo().setResourcelocation(0);
        YVNetworkGroupFolderSource::install();
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        database_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(database_.get());
        if (!database_->setupDatabaseWithUser("ann", "1001"))
            throw std::runtime_error("synced state: the database did not open");
        facade_ = database_->getDBMgr();
        root_ = home_.root() / "Sync";
        for (const char* folder : {kMyDrivePath, kShares, kGroups, kDrives})
            fs::create_directories(local(folder));
        engine_ = std::make_shared<SyncedEngine>();
        engine_->rootPath = root_.string();
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        tree().setDelegate(engine_);
        up_ = true;
    }

    void tearDown()
    {
        if (!up_)
            return;
        up_ = false;
        tree().clean();
        tree().setDelegate(nullptr);
        YVGroupFolderSource::setShared(nullptr);
        YVSyncDataBaseMgr::setShared(nullptr);
        database_.reset();
        YVDBManager::shareManager().closeDB();
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        YVNetworkConfig::clearResourceLocation();
        service_.stop();
        platform::HttpTransport::shared().setSettings({});
    }

    // Builds the server tree, the disk tree, the rows and the configuration, then the last sync time.
    void make(const Layout& layout = {})
    {
        auto& control = service_.control();
        const std::string personal = control.personalRootKey();
        rootLocal_[personal] = kMyDrivePath;
        control.makeFiles(personal, 1, "top", false, layout.fileBytes);
        for (int index = 0; index < layout.folders; ++index) {
            const auto folder = folderKey(personal, "d" + std::to_string(index));
            control.makeFiles(folder, layout.filesPerFolder, "f", false, layout.fileBytes);
            if (index == 0)
                control.makeFiles(folderKey(folder, "sub"), 1, "s", false, layout.fileBytes);
        }
        configure(YVSyncTarget::Personal, kMyDrivePath, personal);
        if (layout.share)
            addRoot("shared", "Plans", {{"shareId", "s7"}}, kShareLocal, YVSyncTarget::Share, layout);
        if (layout.team)
            addRoot("group", "Team", {{"groupId", "g1"}}, kTeamLocal, YVSyncTarget::Group, layout);
        if (layout.drive)
            addRoot("public", "Hall", {{"groupId", "p1"}}, kDriveLocal, YVSyncTarget::Public, layout);
        writeItems();
        markSynced();
    }

    // The last sync time just after the service's latest change.
    void markSynced()
    {
        std::int64_t latest = 0;
        for (const auto& change : service_.control().changes())
            latest = std::max(latest, change.value("time", std::int64_t{0}));
        const double seconds = (static_cast<double>(latest) + 0.5) / 1000.0;
        facade_->setLastSyncTime(
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(seconds))),
            false);
    }

    // Copies the database file aside, or puts such a copy back; the database is closed around the copy
    // and open again after it.
    void saveDatabase(const fs::path& to) { copyDatabase(true, to); }
    void restoreDatabase(const fs::path& from) { copyDatabase(false, from); }

    static YVTreeNodeManger& tree() { return YVTreeNodeManger::shareManager(); }
    yvtest::DriveServiceControl& control() { return service_.control(); }
    yvtest::LocalDriveService& service() { return service_; }
    const std::shared_ptr<YVDBMgr>& facade() const { return facade_; }
    const std::shared_ptr<SyncedEngine>& engine() const { return engine_; }
    const fs::path& root() const { return root_; }
    fs::path local(const std::string& relative) const { return root_ / relative.substr(1); }
    const std::vector<Item>& items() const { return items_; }
    // The synced item at the relative path; throws when there is none.
    const Item& item(const std::string& relative) const
    {
        for (const auto& entry : items_)
            if (entry.relative == relative)
                return entry;
        throw std::runtime_error("synced state: no item " + relative);
    }
    std::string keyOf(const std::string& relative) const { return item(relative).key; }
    // The content the service and the disk hold for a file of that many bytes.
    static std::string contentOf(std::int64_t bytes)
    {
        std::string content(static_cast<std::size_t>(bytes), '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>('a' + i % 26);
        return content;
    }
    // A configuration row for the relative path (a folder, or a single file in its stored form).
    void configure(YVSyncTarget target, const std::string& relative, const std::string& key, bool isDir = true)
    {
        YVLocalSyncInfo info;
        info.isDir = isDir ? 1 : 0;
        info.syncInfoType = static_cast<std::int64_t>(target);
        info.setLocalPath(root_.string() + relative);
        info.setServerPath(relative);
        info.resourceKey = key;
        if (!facade_->addConfigInfo(info))
            throw std::runtime_error("synced state: configuration row refused: " + relative);
    }

private:
    void copyDatabase(bool save, const fs::path& copy)
    {
        const fs::path live = YVDBManager::shareManager().dbPath();
        YVDBManager::shareManager().closeDB();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path from = save ? fs::path(live.string() + suffix) : fs::path(copy.string() + suffix);
            const fs::path to = save ? fs::path(copy.string() + suffix) : fs::path(live.string() + suffix);
            std::error_code ignored;
            fs::remove(to, ignored);
            if (fs::exists(from))
                fs::copy_file(from, to);
        }
        if (!database_->setupDatabaseWithUser("ann", "1001"))
            throw std::runtime_error("synced state: the database did not open again");
        facade_ = database_->getDBMgr();
    }

    std::string folderKey(const std::string& parentKey, const std::string& name)
    {
        return service_.control().makeFolder(parentKey, name).at("resourceKey").get<std::string>();
    }

    void addRoot(const std::string& kind, const std::string& name, const nlohmann::json& extra,
                 const std::string& localName, YVSyncTarget target, const Layout& layout)
    {
        auto& control = service_.control();
        const auto key = control.addRoot(kind, name, extra).at("item").at("resourceKey").get<std::string>();
        rootLocal_[key] = localName;
        control.makeFiles(key, 2, "r", false, layout.fileBytes);
        control.makeFiles(folderKey(key, "inner"), 1, "i", false, layout.fileBytes);
        configure(target, localName, key);
        targets_[key] = target;
    }

    // Every item of the configured roots: on disk with the server's bytes and date, and as a row.
    void writeItems()
    {
        std::map<std::string, nlohmann::json> byKey;
        for (const auto& record : service_.control().tree())
            byKey[record.at("resourceKey").get<std::string>()] = record;
        std::function<std::optional<std::string>(const std::string&)> relativeOf =
            [&](const std::string& key) -> std::optional<std::string> {
            if (const auto top = rootLocal_.find(key); top != rootLocal_.end())
                return top->second;
            const auto found = byKey.find(key);
            if (found == byKey.end())
                return std::nullopt;
            const auto parent = relativeOf(found->second.value("parentKey", std::string()));
            if (!parent)
                return std::nullopt;
            return *parent + "/" + found->second.at("resourceName").get<std::string>();
        };
        std::vector<YVFileInformationDB> rows;
        for (const auto& [key, record] : byKey) {
            if (rootLocal_.count(key))
                continue;
            const auto relative = relativeOf(key);
            if (!relative)
                continue;
            const bool isFolder = record.value("resourceType", "") == "folder";
            const auto path = local(*relative);
            const std::int64_t seconds = record.value("updateDate", std::int64_t{0}) / 1000;
            if (isFolder) {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary) << contentOf(record.value("size", std::int64_t{0}));
                const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
                ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
            const std::string rootKey = record.value("rootKey", std::string());
            const auto target = targets_.count(rootKey) ? targets_[rootKey] : YVSyncTarget::Personal;
            items_.push_back({*relative, key, rootKey, isFolder});
            rows.push_back(rowFor(*relative, key, isFolder, target, seconds));
        }
        // The configured roots that are folders of their own (share, team folder, drive) have rows too.
        for (const auto& [key, relative] : rootLocal_) {
            if (relative == kMyDrivePath)
                continue;
            fs::create_directories(local(relative));
            items_.push_back({relative, key, key, true});
            rows.push_back(rowFor(relative, key, true, targets_[key], 0));
        }
        if (!facade_->insertFileInfomations(rows))
            throw std::runtime_error("synced state: rows refused");
        std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.relative < b.relative; });
    }

    YVFileInformationDB rowFor(const std::string& relative, const std::string& key, bool isFolder, YVSyncTarget target,
                               std::int64_t seconds) const
    {
        struct stat property
        {
        };
        ::lstat(local(relative).c_str(), &property);
        YVFileInformationDB row;
        row.setRelativePath(relative);
        row.setParentPath(relative.substr(0, relative.rfind('/')));
        row.setFileName(relative.substr(relative.rfind('/') + 1));
        row.resourceKey = key;
        row.systemFileNumber = static_cast<std::int64_t>(property.st_ino);
        row.isFolder = isFolder ? 1 : 0;
        row.syncInfoType = static_cast<std::int64_t>(target);
        row.storeState = 2;
        if (!isFolder) {
            row.fileSize = property.st_size;
            row.fileTime =
                YVCommonTool::dateToString(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
        }
        return row;
    }

    // The remote log's timer hands work to the worker pool until the process ends: make the pool first
    // so that it is destroyed last.
    const bool poolFirst_ = (platform::WorkerPool::shared(), true);
    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-synced-state"};
    yvtest::LocalDriveService service_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> database_;
    std::shared_ptr<YVDBMgr> facade_;
    fs::path root_;
    std::shared_ptr<SyncedEngine> engine_;
    std::map<std::string, std::string> rootLocal_;
    std::map<std::string, YVSyncTarget> targets_;
    std::vector<Item> items_;
    bool up_ = false;
};

} // namespace syncedstate
