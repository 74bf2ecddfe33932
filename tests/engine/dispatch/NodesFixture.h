/*
 * Gives each test a signed-in user, an open database and a sync root with four root folders, both
 * as nodes and on disk. A test hangs further nodes in the tree with addFolder or addServerFile,
 * passes them to the executor in `action`, and then compares what changed on disk, in the node, in
 * rows() and failures(), and in the recorded calls. SetUp stores the user and opens the database
 * before it builds the tree. Much of what it sets is shared by the whole process, so TearDown
 * unhooks the database before the next test starts.
 */
#pragma once

#include "tests/engine/RootFolderNames.h"
#include "tests/support/SparseFiles.h"
// The executor's node operations over a sync root in a temp folder: a merged tree made by hand, the real
// encrypted database, real files with real "user." attributes. Badges, open-with calls, launch-helper
// messages and Finder bridge calls are recorded as short lines; everything else runs for real.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVDatabaseServices.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithAttribute.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/RecordingEngineHosts.h"
#include "tests/support/RecordingTreeServices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace nodestest {

// No data blocks (attributes that do not fit in the inode take a block of their own, so st_blocks cannot tell).
using yvtest::holdsNoData;

namespace fs = std::filesystem;

using enginetest::kMyDrive;
// The names are the ones used on disk, suffix included, and rootFolder() finds a node only by this
// exact text.
inline constexpr const char* kSharedRoot = "Shared folder.localized";
inline constexpr const char* kGroupRoot = "Group Folder.localized";
inline constexpr const char* kPublicRoot = "Shared Drive.localized";

// Nodes keep their job as a plain 64-bit number, so a scoped enum value has to be converted before
// it can be set or compared.
constexpr std::int64_t jobOf(YVSyncJob job)
{
    return static_cast<std::int64_t>(job);
}
constexpr std::int64_t stateOf(YVSyncState state)
{
    return static_cast<std::int64_t>(state);
}

class NodesTest : public ::testing::Test
{
protected:
    // Whole seconds, so that a file's st_mtim.tv_sec can be compared with it exactly.
    static constexpr std::int64_t kServerSeconds = 1700000000;
    static YVMergeFile::Date serverDate() { return YVMergeFile::Date(std::chrono::seconds(kServerSeconds)); }

    void SetUp() override
    {
        // The same name and id open the database below, and the lock tests count "1001" as the
        // user's own id.
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        databaseManager_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        // Only a raw pointer is handed over. The fixture stays the owner and has to clear the
        // pointer before it destroys the manager.
        YVSyncDataBaseMgr::setShared(databaseManager_.get());
        // When this fails, SetUp ends here and the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(databaseManager_->setupDatabaseWithUser("ann", "1001"));
        database = databaseManager_->getDBMgr();
        root = (home_.root() / "Sync").string();
        YVPreferences::setUrlFormatRootDirectory(root);
        // The flag belongs to a shared object and outlives a test. While it is set, the folder
        // badge walk sends nothing.
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        // The open-with attribute's bytes are written into the application's data folder first.
        fs::create_directories(fs::path(YVOpenWithAttribute::plistPath()).parent_path());

        rootNode = std::make_shared<YVMergeRootFolder>();
        rootNode->setIsDir(true);
        rootNode->setIsRoot(true);
        rootNode->setLocalPath(root);
        rootNode->setServerPath(std::string("/"));
        // The root counts as present on all three sides, so differences come only from the nodes
        // below it.
        for (auto position : {YVExistPosition::Local, YVExistPosition::Server, YVExistPosition::DB})
            rootNode->setExistPos(position, true);
        const std::pair<const char*, YVSyncTarget> rootFolders[] = {{kMyDrive, YVSyncTarget::Personal},
                                                                    {kSharedRoot, YVSyncTarget::Share},
                                                                    {kGroupRoot, YVSyncTarget::Group},
                                                                    {kPublicRoot, YVSyncTarget::Public}};
        for (const auto& [name, target] : rootFolders) {
            // addFolder gives a child of the root the Personal type and a "key-" key, so both are
            // replaced here. The shared root, for example, ends up with Share and "root-Shared
            // folder.localized", and folders added below it later copy the Share type.
            auto made = addFolder(rootNode, name, true);
            made->setSyncType(target);
            made->setResourceKey(std::string("root-") + name);
        }
    }

    void TearDown() override
    {
        // The shared pointer goes first, so that nothing can reach the manager through it once
        // reset() has destroyed it.
        YVSyncDataBaseMgr::setShared(nullptr);
        databaseManager_.reset();
        YVDBManager::shareManager().closeDB();
    }

    std::shared_ptr<YVMergeFolder> rootFolder(const std::string& name) const
    {
        return rootNode->getSubFolderByNameHash(name);
    }
    std::shared_ptr<YVMergeFolder> myDrive() const { return rootFolder(kMyDrive); }

    // A folder node on the server and in the database; made on disk too when `local`.
    std::shared_ptr<YVMergeFolder> addFolder(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                             bool local)
    {
        auto made = std::make_shared<YVMergeFolder>();
        made->setIsDir(true);
        made->setName(name);
        // Below a root folder the type is copied from the parent at this moment; changing the
        // parent later does not reach nodes already made.
        made->setSyncType(parent->isRoot() ? YVSyncTarget::Personal : parent->syncType());
        made->setResourceKey("key-" + name);
        made->setExistPos(YVExistPosition::Server, true);
        // The node has to join its parent before pathOf is asked below, as its path follows from
        // its place in the tree.
        parent->addSubItem(made);
        // Without `local` the node has only its server side and nothing is made on disk, which is
        // the starting point for the tests of handleCloudFolder.
        if (local) {
            made->setExistPos(YVExistPosition::Local, true);
            made->setExistPos(YVExistPosition::DB, true);
            fs::create_directories(pathOf(*made));
        }
        return made;
    }

    // A server-only file waiting for its placeholder.
    std::shared_ptr<YVMergeFile> addServerFile(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                               std::int64_t size, bool withDate = true)
    {
        auto made = std::make_shared<YVMergeFile>();
        made->setName(name);
        made->setSyncType(parent->syncType());
        made->setResourceKey("key-" + name);
        made->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
        // Only the server entry is filled. Without a date the entry holds a size alone, which is
        // how a test gets a file whose server date is unknown.
        made->setFileInfo(name, size, withDate ? std::optional(serverDate()) : std::nullopt,
                          static_cast<std::int64_t>(YVExistPosition::Server));
        // This is the pending work; a finished or failed attempt sets it back to NoJob, so a
        // second attempt has to set it again.
        made->setSyncJob(jobOf(YVSyncJob::CreatePlacheHolder));
        parent->addSubItem(made);
        return made;
    }

    // A node without a local path gives an empty string instead of an exception.
    static std::string pathOf(const YVMergeBase& node) { return node.getFullPath(YVExistPosition::Local).value_or(""); }

    // A file that cannot be opened reads as empty text, so comparing with known content also
    // proves that the file exists.
    static std::string readText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Missing parent folders are made too, so one call can set up a nested path. The temporary
    // stream closes at the end of the statement, and the text is in the file when the call
    // returns.
    static void writeText(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Asks only for the attribute's size. A query that fails for another reason also counts as
    // "not there".
    static bool hasAttribute(const std::string& path, const char* name)
    {
        std::size_t length = 0;
        return platform::xattr::size(path, name, length).ok();
    }
    static struct stat statOf(const std::string& path)
    {
        // Cleared first, because the result of lstat is not checked. lstat describes a link
        // itself, not its target.
        struct stat info
        {
        };
        ::lstat(path.c_str(), &info);
        return info;
    }

    // The file rows as "relative path size", sorted.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> lines;
        // A failed query gives an empty list, just like a table without rows.
        for (const auto& row : database->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>()))
            lines.push_back(row.relativePath() + " " + std::to_string(row.fileSize));
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The failed items as "local path job code", sorted.
    std::vector<std::string> failures() const
    {
        std::vector<std::string> lines;
        // A line ending in "22 4", for example, means job number 22 and error code 4.
        for (const auto& item : database->getFailItems().value_or(std::vector<YVFailItemInfo>()))
            lines.push_back(item.localPath() + " " + std::to_string(item.syncNo) + " " + std::to_string(item.errCode));
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Members are destroyed from the bottom up, so the home folder and the clock outlast the
    // database manager that was built with that clock.
    yvtest::TestHome home_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> databaseManager_;
    std::shared_ptr<YVDBMgr> database;
    std::string root;
    std::shared_ptr<YVMergeRootFolder> rootNode;
    yvtest::RecordingTreeServices recorder;
    yvtest::RecordingFinderSyncBridge bridge;
    YVDispatchSyncAction action;
};

} // namespace nodestest
