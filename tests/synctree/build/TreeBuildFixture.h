/*
 * Gives tests a throwaway sync root on which the tree builder runs against a real database, while
 * the delegate and the build services are replaced by recorders. SetUp opens the database, creates
 * the root folders and hooks the recording engine into the shared tree manager. A test then
 * creates files, stores rows that match or contradict them, and starts a build. Results are read
 * back as plain strings from the tree, the rows and the change records, so that a mismatch prints
 * readably. Tree manager, database manager and build services are process-wide singletons, so
 * teardown has to unhook whatever setup registered.
 */
#pragma once

// A sync root in a temp folder with the real encrypted database, its configuration rows and an engine
// delegate that records what the build reports. Trees are compared whole, as sorted lines.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVEventClass.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeBuildServices.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace buildtest {

namespace fs = std::filesystem;

// No leading slash here, unlike the relative paths the helpers take: these names are joined with
// `root / name`, and an absolute right-hand side would replace the root.
inline constexpr const char* kMyDrive = "My Drive.localized";
inline constexpr const char* kShared = "Shared folder.localized";

// The engine as the builder sees it.
struct RecordingEngine : YVBuildTreeNodeDelegate
{
    // Keeps code and path only, and the error object is dropped. The defaulted equality lets a
    // test compare the whole failure list at once.
    struct Failure
    {
        std::int64_t code;
        std::string path;
        bool operator==(const Failure&) const = default;
    };
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>& root) override { completed.push_back(root); }
    void buildTreeFailed(std::int64_t code, const std::optional<std::string>& path,
                         const std::optional<YVError>&) override
    {
        failures.push_back({code, path.value_or("")});
    }
    std::string buildTreeWithRootPath() override { return rootPath; }
    bool isFinishCacheTreeForSync() override { return true; }
    bool isSyncEngineRunning() override
    {
        // The stop latches: once the predicate has answered true, running stays false even if
        // later calls answer false. A predicate that counts its calls and returns `++n == 3`
        // therefore lets two queries pass and stops the engine from the third on.
        if (stopWhen && stopWhen())
            running = false;
        return running;
    }

    std::string rootPath;
    std::atomic<bool> running{true};
    // Stops the engine once it answers YES.
    std::function<bool()> stopWhen;
    std::vector<std::shared_ptr<YVMergeRootFolder>> completed;
    std::vector<Failure> failures;
};

// Records the server phases and the engine calls of a cancelled share.
struct RecordingBuildServices : YVTreeBuildServices
{
    // Registers itself on construction, so merely being a fixture member is enough to replace the
    // shared services before SetUp runs.
    RecordingBuildServices() { YVTreeBuildServices::setShared(this); }
    ~RecordingBuildServices() override { YVTreeBuildServices::setShared(nullptr); }
    void deliverNotificationForCancelSharedFolder(const std::string& name) override
    {
        calls.push_back("notify " + name);
    }
    void handleCancelSharedFolderPath(const std::string& path) override { calls.push_back("delete " + path); }
    bool loadServerListForNode(const std::shared_ptr<YVMergeFolder>& node) override
    {
        // All four overrides append to the same list, so the order across different kinds of call
        // can be checked too. A null node is logged as "-", and the answer is true without any
        // node being added.
        calls.push_back("list " + (node ? node->name() : std::string("-")));
        return true;
    }
    bool loadServerGroupListForNode(const std::shared_ptr<YVMergeFolder>& node) override
    {
        calls.push_back("group " + (node ? node->name() : std::string("-")));
        return true;
    }
    std::vector<std::string> calls;
};

class TreeBuild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        manager = std::make_unique<YVSyncDataBaseMgr>(clock);
        YVSyncDataBaseMgr::setShared(manager.get());
        // A failure here leaves SetUp early and googletest skips the test body, but TearDown still
        // runs, with engine and facade still null.
        ASSERT_TRUE(manager->setupDatabaseWithUser("ann", "1001"));
        facade = manager->getDBMgr();
        root = home.root() / "Sync";
        fs::create_directories(root / kMyDrive);
        fs::create_directories(root / kShared);
        engine = std::make_shared<RecordingEngine>();
        engine->rootPath = root.string();
        // This flag lives in a process-wide singleton, so it is reset in case an earlier test left
        // the engine stopped.
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        tree().setDelegate(engine);
        configure(YVSyncTarget::Personal, std::string("/") + kMyDrive, true);
    }
    void TearDown() override
    {
        // The tree is cleaned while delegate and database are still in place. The shared database
        // pointer is cleared before the manager it points to is destroyed.
        tree().clean();
        tree().setDelegate(nullptr);
        YVSyncDataBaseMgr::setShared(nullptr);
        manager.reset();
        YVDBManager::shareManager().closeDB();
    }

    static YVTreeNodeManger& tree() { return YVTreeNodeManger::shareManager(); }

    // A configuration row for the relative path (a folder, or a single file in its stored form).
    void configure(YVSyncTarget target, const std::string& relative, bool isDir)
    {
        YVLocalSyncInfo info;
        info.isDir = isDir ? 1 : 0;
        info.syncInfoType = static_cast<std::int64_t>(target);
        // Plain string concatenation, so relative must start with "/".
        info.setLocalPath(root.string() + relative);
        info.setServerPath(relative);
        info.resourceKey = "conf" + relative;
        ASSERT_TRUE(facade->addConfigInfo(info));
    }

    fs::path write(const std::string& relative, const std::string& content = "x")
    {
        // Dropping the leading "/" keeps the join below the root: "/My Drive.localized/a" becomes
        // root / "My Drive.localized/a".
        const auto path = root / relative.substr(1);
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so size and modification time
        // are settled before a caller builds a row from the file.
        std::ofstream(path) << content;
        return path;
    }
    fs::path mkdir(const std::string& relative)
    {
        const auto path = root / relative.substr(1);
        fs::create_directories(path);
        return path;
    }

    // The row of the item standing at the relative path now: its last-synced state equals the disk.
    YVFileInformationDB rowOf(const std::string& relative, const std::string& key)
    {
        struct stat property
        {
        };
        // lstat describes a symbolic link itself, not its target. EXPECT is used because ASSERT
        // needs a function returning void.
        EXPECT_EQ(::lstat((root / relative.substr(1)).c_str(), &property), 0) << relative;
        YVFileInformationDB row;
        row.setRelativePath(relative);
        // "/My Drive.localized/d/a" splits into parent "/My Drive.localized/d" and name "a".
        row.setParentPath(relative.substr(0, relative.rfind('/')));
        row.setFileName(relative.substr(relative.rfind('/') + 1));
        row.resourceKey = key;
        row.systemFileNumber = static_cast<std::int64_t>(property.st_ino);
        row.isFolder = S_ISDIR(property.st_mode) ? 1 : 0;
        row.syncInfoType = 0;
        row.storeState = 2;
        // Folders keep the default size and date. For files the fraction of a second is dropped.
        if (!row.isFolder) {
            row.fileSize = property.st_size;
            row.fileTime = YVCommonTool::dateToString(
                std::chrono::system_clock::time_point(std::chrono::seconds(property.st_mtim.tv_sec)));
        }
        return row;
    }
    // Writes the rows of every item under the personal root as synced, each keyed "k" + its name.
    void syncAll()
    {
        // The iterator doesn't yield its starting folder, so the personal root itself gets no row.
        // Keys come from the bare name: d1/a and d2/a would both get "ka".
        for (const auto& entry : fs::recursive_directory_iterator(root / kMyDrive)) {
            const std::string path = "/" + fs::relative(entry.path(), root).string();
            ASSERT_TRUE(facade->updateFileInfoToDB(rowOf(path, "k" + entry.path().filename().string())));
        }
    }
    void store(const YVFileInformationDB& row) { ASSERT_TRUE(facade->updateFileInfoToDB(row)); }

    std::int64_t inode(const std::string& relative)
    {
        struct stat property
        {
        };
        ::lstat((root / relative.substr(1)).c_str(), &property);
        // A missing path gives 0, because the struct starts zeroed.
        return static_cast<std::int64_t>(property.st_ino);
    }

    // Every node below the root as "path bits key", bits L(ocal) D(B) ? (unknown).
    std::vector<std::string> nodes() const
    {
        std::vector<std::string> lines;
        const std::function<void(const YVMergeFolder&, const std::string&)> walk = [&](const YVMergeFolder& folder,
                                                                                       const std::string& path) {
            const auto line = [&](const YVMergeBase& node, const std::string& at) {
                std::string bits;
                bits += node.isExist(YVExistPosition::Local) ? "L" : "";
                bits += node.isExist(YVExistPosition::DB) ? "D" : "";
                bits += node.isSideUnknown() ? "?" : "";
                // A folder d on disk and in the database with key kd gives "/My Drive.localized/d/
                // LD kd"; a file with no key ends in a space.
                lines.push_back(at + (node.isDir() ? "/ " : " ") + bits + " " + node.resourceKey());
            };
            folder.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
                line(*sub, path + "/" + sub->name());
                walk(*sub, path + "/" + sub->name());
            });
            folder.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) {
                line(*file, path + "/" + file->name());
            });
        };
        // Without a root node the result is empty.
        if (const auto rootNode = tree().getRootNode())
            walk(*rootNode, "");
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The relative paths of all rows, sorted.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> paths;
        // A missing result reads the same as an empty table.
        for (const auto& row : facade->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>()))
            paths.push_back(row.relativePath() + " " + row.resourceKey);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The change record of a file number as "orgPath -> currentPath key", or "none".
    std::string event(std::int64_t fileNumber) const
    {
        const auto record = YVEventsManager::shareManager().findEventByFileNumber(fileNumber);
        if (!record)
            return "none";
        // Strips the temp root, which differs between runs; paths outside it stay whole.
        const auto cut = [&](const std::string& path) {
            return path.starts_with(root.string()) ? path.substr(root.string().size()) : path;
        };
        return cut(record->orgPath) + " -> " + cut(record->currentPath) + " " + record->resourceKey;
    }

    // Members are destroyed in reverse order: services unregisters first, and home outlives
    // everything that uses its folder.
    yvtest::TestHome home;
    platform::ManualClock clock;
    std::unique_ptr<YVSyncDataBaseMgr> manager;
    std::shared_ptr<YVDBMgr> facade;
    fs::path root;
    std::shared_ptr<RecordingEngine> engine;
    RecordingBuildServices services;
};

} // namespace buildtest
