#pragma once

// A sync root in a temp folder with its merged tree built by hand, the real encrypted database, real
// attributes on real files, a recording engine and a delete confirmation the test answers. Badges,
// hand-overs, rows and failed items are compared as short lines.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVDatabaseServices.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/synctree/YVEventClass.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/RecordingDetermineDelegate.h"
#include "tests/support/RecordingTreeServices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace decisiontest {

namespace fs = std::filesystem;

inline constexpr const char* kMyDrive = "My Drive.localized";
inline constexpr const char* kSharedRoot = "Shared folder.localized";
inline constexpr const char* kGroupRoot = "Group Folder.localized";
inline constexpr const char* kPublicRoot = "Shared Drive.localized";

using Kind = yvtest::RecordingDetermineDelegate::Kind;

constexpr std::int64_t jobOf(YVSyncJob job)
{
    return static_cast<std::int64_t>(job);
}

// The delete confirmation as the test answers it: each question is kept with its completion.
class ScriptedDeleteConfirmation final : public YVDeleteAlertManager
{
public:
    struct Question
    {
        std::string path;
        std::int64_t fileNO = 0;
        bool isFolder = false;
        bool isLogoutDel = false;
        Completion complete;
    };

    void deleteAlert(const std::string& path, std::int64_t fileNO, bool isFolder, bool isLogoutDel,
                     Completion complete) override
    {
        std::lock_guard lock(mutex_);
        questions_.push_back({path, fileNO, isFolder, isLogoutDel, std::move(complete)});
    }
    void setIsEventDropped(bool) override {}
    void setIsStopWatch(bool) override {}

    std::vector<Question> questions() const
    {
        std::lock_guard lock(mutex_);
        return questions_;
    }
    // Calls the completion of every question asked so far, as the main queue would.
    void answerAll(bool confirmed)
    {
        for (const auto& question : questions())
            question.complete(confirmed);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Question> questions_;
};

class DecisionTest : public ::testing::Test
{
protected:
    // Every date of the tests' files: one whole second.
    static constexpr std::int64_t kFileSeconds = 1700000000;
    static YVMergeFile::Date fileDate() { return YVMergeFile::Date(std::chrono::seconds(kFileSeconds)); }

    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        database_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(database_.get());
        ASSERT_TRUE(database_->setupDatabaseWithUser("ann", "1001"));
        facade_ = database_->getDBMgr();
        root_ = home_.root() / "Sync";
        YVPreferences::setUrlFormatRootDirectory(root_.string());
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);

        rootNode_ = std::make_shared<YVMergeRootFolder>();
        rootNode_->setIsDir(true);
        rootNode_->setLocalPath(root_.string());
        rootNode_->setServerPath(std::string("/"));
        for (auto position : {YVExistPosition::Local, YVExistPosition::Server, YVExistPosition::DB})
            rootNode_->setExistPos(position, true);
        const std::pair<const char*, YVSyncTarget> rootFolders[] = {{kMyDrive, YVSyncTarget::Personal},
                                                                    {kSharedRoot, YVSyncTarget::Share},
                                                                    {kGroupRoot, YVSyncTarget::Group},
                                                                    {kPublicRoot, YVSyncTarget::Public}};
        for (const auto& [name, target] : rootFolders) {
            auto folder = addFolder(rootNode_, name, "LSD");
            folder->setSyncType(target);
            folder->setResourceKey(std::string("root-") + name);
        }
        YVTreeNodeManger::shareManager().setTree(rootNode_, root_.string());
        YVEventsManager::shareManager().clear();
        YVDeleteAlertManager::setShared(&confirmation_);
        engine_ = std::make_shared<yvtest::RecordingDetermineDelegate>(root_.string());
        decider().setDelegate(engine_);
    }

    void TearDown() override
    {
        decider().setDelegate(nullptr);
        YVDeleteAlertManager::setShared(nullptr);
        YVEventsManager::shareManager().clear();
        YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
        YVSyncDataBaseMgr::setShared(nullptr);
        database_.reset();
        YVDBManager::shareManager().closeDB();
    }

    static YVTreeNodeDetermine& decider() { return YVTreeNodeDetermine::shareManager(); }
    template <typename Node> static std::shared_ptr<YVMergeBase> asBase(const std::shared_ptr<Node>& node)
    {
        return std::static_pointer_cast<YVMergeBase>(node);
    }

    std::shared_ptr<YVMergeFolder> rootFolder(const std::string& name) const
    {
        return rootNode_->getSubFolderByNameHash(name);
    }
    std::shared_ptr<YVMergeFolder> myDrive() const { return rootFolder(kMyDrive); }

    static void setBits(YVMergeBase& node, const std::string& bits)
    {
        node.setExistPos(YVExistPosition::Local, bits.find('L') != std::string::npos);
        node.setExistPos(YVExistPosition::Server, bits.find('S') != std::string::npos);
        node.setExistPos(YVExistPosition::DB, bits.find('D') != std::string::npos);
    }

    // A folder node with the positions "LSD" names; made on disk when local.
    std::shared_ptr<YVMergeFolder> addFolder(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                             const std::string& bits)
    {
        auto folder = std::make_shared<YVMergeFolder>();
        folder->setIsDir(true);
        folder->setName(name);
        folder->setSyncType(parent->isRoot() ? YVSyncTarget::Personal : parent->syncType());
        folder->setResourceKey("key-" + name);
        setBits(*folder, bits);
        parent->addSubItem(folder);
        if (folder->isExist(YVExistPosition::Local)) {
            fs::create_directories(*folder->getFullPath(YVExistPosition::Local));
            folder->setFileNO(inode(*folder->getFullPath(YVExistPosition::Local)));
        }
        return folder;
    }

    // A file node whose sides have the given sizes (absent sides: -1), every date the same second. A local
    // side is written to disk with that many bytes and that date.
    std::shared_ptr<YVMergeFile> addFile(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                         std::int64_t local, std::int64_t server, std::int64_t db)
    {
        auto file = std::make_shared<YVMergeFile>();
        file->setName(name);
        file->setSyncType(parent->syncType());
        file->setResourceKey("key-" + name);
        file->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
        parent->addSubItem(file);
        const std::pair<std::int64_t, YVExistPosition> sides[] = {
            {local, YVExistPosition::Local}, {server, YVExistPosition::Server}, {db, YVExistPosition::DB}};
        for (const auto& [size, position] : sides) {
            if (size >= 0)
                file->setFileInfo(name, size, fileDate(), static_cast<std::int64_t>(position));
        }
        if (local >= 0) {
            const std::string path = *file->getFullPath(YVExistPosition::Local);
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << std::string(static_cast<std::size_t>(local), 'x');
            stampDate(path);
            file->setFileNO(inode(path));
        }
        return file;
    }

    // Turns a file's local item into a placeholder of its size; `written` puts one byte of data into it.
    static void makePlaceholder(const YVMergeFile& file, bool written)
    {
        const std::string path = *file.getFullPath(YVExistPosition::Local);
        const auto size = static_cast<std::uint64_t>(file.getSize(YVExistPosition::Local));
        fs::remove(path);
        ASSERT_TRUE(YVSparseFileManager::createSparseFileWith(path, size)) << path;
        if (written) {
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "y", 1, 0), 1);
            ::close(fd);
        }
        stampDate(path);
    }

    static void stampDate(const std::string& path)
    {
        const timespec times[2] = {{kFileSeconds, 0}, {kFileSeconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    static std::int64_t inode(const std::string& path)
    {
        struct stat info
        {
        };
        return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_ino) : 0;
    }

    static bool hasAttribute(const std::string& path, const char* name)
    {
        std::size_t length = 0;
        return platform::xattr::size(path, name, length).ok();
    }

    // A row for the node as an earlier pass left it, with a size no decision writes.
    void storeOldRow(const std::shared_ptr<YVMergeBase>& node)
    {
        auto row = database_->mergeBaseTranslateToFileInfo(*node);
        row.fileSize = kOldRowSize;
        ASSERT_TRUE(facade_->updateFileInfoToDB(row));
    }
    // "saved", "deleted", "kept" (the old row) or "none" for the node's row.
    std::string rowStateOf(const YVMergeBase& node, bool hadRow) const
    {
        const std::string relative = *node.getFullPath(YVExistPosition::Server);
        for (const auto& row : facade_->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>())) {
            if (row.relativePath() == relative)
                return row.fileSize == kOldRowSize ? "kept" : "saved";
        }
        return hadRow ? "deleted" : "none";
    }

    // The failed items as "relative path code".
    std::vector<std::string> failures() const
    {
        std::vector<std::string> lines;
        for (const auto& item : facade_->getFailItems().value_or(std::vector<YVFailItemInfo>()))
            lines.push_back(relative(item.localPath()) + " " + std::to_string(item.errCode));
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The hand-overs as "path job" ("p" before the job for a placeholder hand-over), then " from" the
    // name before a rename or move and " to" the destination folder when set; in order.
    std::vector<std::string> handOvers() const
    {
        std::vector<std::string> lines;
        for (const auto& handOver : engine_->handOvers()) {
            std::string line = handOver.node ? handOver.node->getRelativePath() : std::string("-");
            line += handOver.kind == Kind::Placeholder ? " p" : " ";
            line += std::to_string(handOver.job);
            if (handOver.orgName)
                line += " from " + *handOver.orgName;
            if (handOver.destParent)
                line += " to " + handOver.destParent->getRelativePath();
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> sortedHandOvers() const
    {
        auto lines = handOvers();
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::string relative(const std::string& path) const
    {
        const std::string prefix = root_.string();
        return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    }
    std::string localPath(const YVMergeBase& node) const { return *node.getFullPath(YVExistPosition::Local); }

    static constexpr std::int64_t kOldRowSize = 999;

    yvtest::TestHome home_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> database_;
    std::shared_ptr<YVDBMgr> facade_;
    fs::path root_;
    std::shared_ptr<YVMergeRootFolder> rootNode_;
    std::shared_ptr<yvtest::RecordingDetermineDelegate> engine_;
    yvtest::RecordingTreeServices recorder_;
    ScriptedDeleteConfirmation confirmation_;
};

} // namespace decisiontest
