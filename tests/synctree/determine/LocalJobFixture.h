#pragma once

// A real sync root built by the full build against the local drive service and the real database, then
// handed local jobs as the watcher sends them. After each job the test compares what changed: the node
// lines (job, state, store state, bits, orgName, destParent, orgNode), the badges, the rows, the failed
// items and the notifications.

#include "tests/synctree/build/ServerLoadFixture.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "tests/support/RecordingDetermineDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localjobtest {

namespace fs = std::filesystem;
using serverloadtest::kGroup;
using serverloadtest::kMyDrive;
using serverloadtest::kShared;

inline const std::string kDrive = std::string("/") + kMyDrive;
// Every synced item's date, on disk, on the server and in its row.
inline constexpr std::int64_t kSyncedSecond = 1'700'000'000;

// Badges as "relative-path status"; failed items cleared through the real database.
class LocalJobBadges : public YVTreeNodeServices
{
public:
    explicit LocalJobBadges(std::string root) : root_(std::move(root)) { YVTreeNodeServices::setShared(this); }
    ~LocalJobBadges() override { YVTreeNodeServices::setShared(nullptr); }

    void removeFailItem(std::int64_t fileNumber, const std::string& key, const std::string& path) override
    {
        if (const auto facade = YVSyncDataBaseMgr::shareManager().getDBMgr())
            facade->removeFailItemWithFileNumber(fileNumber, key, path);
    }
    bool isSetReadOnlyAttrForPath(const std::string&) override { return false; }
    void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t status, bool, bool) override
    {
        std::lock_guard lock(mutex_);
        const std::string shown = path.starts_with(root_) ? path.substr(root_.size()) : path;
        badges_.push_back(shown + " " + std::to_string(status));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(badges_, {});
    }

private:
    std::string root_;
    std::mutex mutex_;
    std::vector<std::string> badges_;
};

class LocalJobTips : public YVTipsAlert
{
public:
    LocalJobTips() { YVTipsAlert::setShared(this); }
    ~LocalJobTips() override { YVTipsAlert::setShared(nullptr); }
    void showOnlineFileCopyOutAlert() override { ++shown; }
    std::atomic<int> shown{0};
};

class LocalJob : public serverloadtest::ServerLoad
{
protected:
    void SetUp() override
    {
        ServerLoad::SetUp();
        platform::MainQueue::setShared(&mainQueue_);
        badges_ = std::make_unique<LocalJobBadges>(root_.string());
        engineDelegate_ = std::make_shared<yvtest::RecordingDetermineDelegate>(root_.string());
        decider().setDelegate(engineDelegate_);
        for (const char* name : {"YVSyncFailedNotification", "YVSyncConfigDataNeedReloadNotification"})
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& note) { posted_.push_back(note.name); }));
        select(YVSyncTarget::Personal, kDrive);
        keys_[kDrive] = rootKey_;
    }
    void TearDown() override
    {
        tokens_.clear();
        decider().setDelegate(nullptr);
        badges_.reset();
        mainQueue_.runPending();
        platform::MainQueue::setShared(nullptr);
        ServerLoad::TearDown();
    }

    static YVTreeNodeDetermine& decider() { return YVTreeNodeDetermine::shareManager(); }

    std::string full(const std::string& relative) const { return root_.string() + relative; }

    // A file synced everywhere: on the server, on disk and in its row, all of one size and second.
    void syncedFile(const std::string& relative, const std::string& content = "synced",
                    YVStoreState store = YVStoreState::Cache)
    {
        const auto key = file(keys_.at(parentOf(relative)), nameOf(relative), content);
        keys_[relative] = key;
        setItem({{"resourceKey", key}, {"updateDate", kSyncedSecond * 1000}});
        if (store == YVStoreState::Online) {
            // Online: a placeholder of the server size stands on disk.
            fs::create_directories(fs::path(full(relative)).parent_path());
            ASSERT_TRUE(YVSparseFileManager::createSparseFileWith(full(relative), content.size()));
            dateLocal(relative, kSyncedSecond);
        } else {
            writeLocal(relative, content);
        }
        storeRow(relative, key, store);
    }
    void syncedFolder(const std::string& relative, YVStoreState store = YVStoreState::Cache)
    {
        keys_[relative] = folder(keys_.at(parentOf(relative)), nameOf(relative));
        fs::create_directories(full(relative));
        storeRow(relative, keys_[relative], store);
    }
    // Writes the file and dates it at the synced second.
    void writeLocal(const std::string& relative, const std::string& content, std::int64_t second = kSyncedSecond)
    {
        fs::create_directories(fs::path(full(relative)).parent_path());
        std::ofstream(full(relative), std::ios::trunc) << content;
        dateLocal(relative, second);
    }
    void dateLocal(const std::string& relative, std::int64_t second)
    {
        const timespec times[2] = {{second, 0}, {second, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, full(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << relative;
    }
    // Puts a new item (a new file number) in the place of the old one, as an editor's save does.
    void recreateLocal(const std::string& relative, const std::string& content, std::int64_t second = kSyncedSecond)
    {
        const std::string temporary = full(relative) + ".new";
        std::ofstream(temporary, std::ios::trunc) << content;
        ASSERT_EQ(::rename(temporary.c_str(), full(relative).c_str()), 0);
        dateLocal(relative, second);
    }
    void storeRow(const std::string& relative, const std::string& key, YVStoreState store)
    {
        struct stat property
        {
        };
        ASSERT_EQ(::lstat(full(relative).c_str(), &property), 0) << relative;
        YVFileInformationDB row;
        row.setRelativePath(relative);
        row.setParentPath(parentOf(relative));
        row.setFileName(nameOf(relative));
        row.resourceKey = key;
        row.systemFileNumber = static_cast<std::int64_t>(property.st_ino);
        row.isFolder = S_ISDIR(property.st_mode) ? 1 : 0;
        row.syncInfoType = 0;
        row.storeState = static_cast<std::int64_t>(store);
        if (!row.isFolder) {
            row.fileSize = property.st_size;
            row.fileTime = YVCommonTool::rowDateToString(
                std::chrono::system_clock::time_point(std::chrono::seconds(property.st_mtim.tv_sec)));
        }
        ASSERT_TRUE(facade_->updateFileInfoToDB(row));
    }

    // Builds the tree and starts the record of changes from it.
    void buildTree()
    {
        build();
        ASSERT_EQ(engine_->completed.size(), 1u);
        settle();
    }
    // Forgets what happened so far: the next changes() compares with the tree as it stands now.
    void settle()
    {
        mainQueue_.runPending();
        before_ = treeLines();
        badges_->take();
        posted_.clear();
        engineDelegate_->clearHandOvers();
    }

    std::shared_ptr<YVJobInfo> job(YVChangeEvent event, const std::string& relative,
                                   const std::string& destRelative = {}, bool isFolder = false,
                                   YVSyncTarget target = YVSyncTarget::Personal)
    {
        auto made = std::make_shared<YVJobInfo>();
        made->eventType = event;
        made->localPath = full(relative);
        if (!destRelative.empty())
            made->destPath = full(destRelative);
        made->isFolder = isFolder;
        made->syncType = target;
        return made;
    }
    // Applies the job and answers the returned node's line, or "nil".
    std::string apply(const std::shared_ptr<YVJobInfo>& applied)
    {
        const auto node = decider().applyJob_Local(applied);
        mainQueue_.runPending();
        return node ? lineOf(*node, pathOf(*node)) : "nil";
    }

    // The nodes that changed since the last settle(), each as its line now, and "-path" for each node gone.
    std::vector<std::string> changes()
    {
        const auto after = treeLines();
        std::vector<std::string> changed;
        for (const auto& [path, line] : after)
            if (const auto was = before_.find(path); was == before_.end() || was->second != line)
                changed.push_back(line);
        for (const auto& [path, line] : before_)
            if (!after.contains(path))
                changed.push_back("-" + path);
        before_ = after;
        return changed;
    }
    std::vector<std::string> badges() { return badges_->take(); }
    std::vector<std::string> posted() { return std::exchange(posted_, {}); }

    std::shared_ptr<YVMergeBase> nodeAt(const std::string& relative, bool isFolder = false)
    {
        const auto parent = YVTreeNodeManger::getParent(full(relative), false, YVSyncTarget::Personal);
        if (!parent)
            return nullptr;
        if (isFolder)
            return parent->getSubFolderByNameHash(nameOf(relative));
        return parent->getFileByNameHash(nameOf(relative));
    }
    std::vector<std::string> rowPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& row : facade_->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>()))
            paths.push_back(row.relativePath());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // The failed items the user sees, by local path.
    std::vector<std::string> visibleFailedItems() const
    {
        std::vector<std::string> paths;
        for (const auto& item : facade_->getVisiableItems().value_or(std::vector<YVFailItemInfo>()))
            paths.push_back(item.localPath());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    void addFailedItem(const std::string& relative)
    {
        YVSyncDataBaseMgr::addFailDetail(nodeAt(relative, fs::is_directory(full(relative))), 1, 21);
    }

    // "path[/] bits jN sN stN", then o:orgName, d:destParent and c:orgNode when set.
    std::string lineOf(const YVMergeBase& node, const std::string& path) const
    {
        std::string line = path + (node.isDir() ? "/ " : " ");
        line += node.isExist(YVExistPosition::Server) ? "S" : "";
        line += node.isExist(YVExistPosition::Local) ? "L" : "";
        line += node.isExist(YVExistPosition::DB) ? "D" : "";
        line += " j" + std::to_string(node.syncJob()) + " s" + std::to_string(node.fileSyncState()) + " st" +
                std::to_string(node.storeState());
        if (const auto org = node.orgName())
            line += " o:" + *org;
        if (const auto dest = node.destParent())
            line += " d:" + dest->getRelativePath();
        if (const auto from = node.orgNode())
            line += " c:" + from->getRelativePath();
        return line;
    }
    // A node its parent no longer holds (under its name, or its former name while a move waits) is shown
    // as detached.
    std::string pathOf(const YVMergeBase& node) const
    {
        const auto parent = node.parent();
        const auto holds = [&](const std::string& name) {
            if (!parent || name.empty())
                return false;
            return node.isDir() ? parent->getSubFolderByNameHash(name).get() == &node
                                : parent->getFileByNameHash(name).get() == &node;
        };
        if (holds(node.name()) || holds(YVUnicodeText::precomposed(node.orgName().value_or(""))))
            return node.getRelativePath();
        return "(detached)/" + node.name();
    }
    // Every node's line by its path (a folder's path ends with "/").
    std::map<std::string, std::string> treeLines() const
    {
        std::map<std::string, std::string> lines;
        const std::function<void(const YVMergeFolder&, const std::string&)> walk = [&](const YVMergeFolder& at,
                                                                                       const std::string& path) {
            at.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
                lines[path + "/" + sub->name() + "/"] = lineOf(*sub, path + "/" + sub->name());
                walk(*sub, path + "/" + sub->name());
            });
            at.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& node, bool&) {
                lines[path + "/" + node->name()] = lineOf(*node, path + "/" + node->name());
            });
        };
        if (const auto rootNode = tree().getRootNode())
            walk(*rootNode, "");
        return lines;
    }

    static std::string parentOf(const std::string& relative) { return relative.substr(0, relative.rfind('/')); }
    static std::string nameOf(const std::string& relative) { return relative.substr(relative.rfind('/') + 1); }

    platform::PumpedMainQueue mainQueue_;
    std::unique_ptr<LocalJobBadges> badges_;
    LocalJobTips tips_;
    std::shared_ptr<yvtest::RecordingDetermineDelegate> engineDelegate_;
    std::vector<platform::NotificationToken> tokens_;
    std::vector<std::string> posted_;
    std::map<std::string, std::string> keys_;
    std::map<std::string, std::string> before_;
};

} // namespace localjobtest
