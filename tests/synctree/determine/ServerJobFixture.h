#pragma once

// Server jobs applied to a tree built from a real sync root, the real database and the local drive
// service: items are made synced (server record, local file with the record's date, last-synced row),
// the tree is built once, and each job is then applied as a push message would build it. Nodes, rows and
// badges are compared whole, as sorted lines.

#include "tests/synctree/build/ServerLoadFixture.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "tests/support/RecordingDetermineDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace serverjobtest {

namespace fs = std::filesystem;
using serverloadtest::kGroup;
using serverloadtest::kMyDrive;
using serverloadtest::kShared;

inline const std::string kDrivePath = std::string("/") + kMyDrive;
inline const std::string kGroupPath = std::string("/") + kGroup;
// A fixed server date, in milliseconds, that local files are given as their mtime.
inline constexpr std::int64_t kServerDateMs = 1700000000000;

// The badges the tree sends, kept as "path status[+lock][+link]" relative to the sync root.
class ServerJobBadges : public YVTreeNodeServices
{
public:
    explicit ServerJobBadges(std::string root) : root_(std::move(root)) { YVTreeNodeServices::setShared(this); }
    ~ServerJobBadges() override { YVTreeNodeServices::setShared(nullptr); }

    void removeFailItem(std::int64_t, const std::string&, const std::string&) override {}
    bool isSetReadOnlyAttrForPath(const std::string& path) override
    {
        return YVFileTypeManager::isSetReadOnlyAttrForPath(path);
    }
    void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t status, bool locked, bool link) override
    {
        std::string line = path.starts_with(root_) ? path.substr(root_.size()) : path;
        line += " " + std::to_string(status) + (locked ? "+lock" : "") + (link ? "+link" : "");
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        auto lines = std::move(lines_);
        lines_.clear();
        return lines;
    }

private:
    std::string root_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class ServerJob : public serverloadtest::ServerLoad
{
protected:
    void SetUp() override
    {
        ServerLoad::SetUp();
        decider_ = std::make_shared<yvtest::RecordingDetermineDelegate>(root_.string());
        YVTreeNodeDetermine::shareManager().setDelegate(decider_);
        badges_ = std::make_unique<ServerJobBadges>(root_.string());
        select(YVSyncTarget::Personal, kDrivePath);
    }
    void TearDown() override
    {
        YVTreeNodeDetermine::shareManager().setDelegate(nullptr);
        badges_.reset();
        ServerLoad::TearDown();
    }

    static YVTreeNodeDetermine& decider() { return YVTreeNodeDetermine::shareManager(); }

    fs::path local(const std::string& relative) const { return root_ / relative.substr(1); }

    // A server file with the given content and date (ms); its key.
    std::string serverFile(const std::string& parentKey, const std::string& name, const std::string& content,
                           std::int64_t modifiedMs = kServerDateMs)
    {
        std::string hex;
        for (unsigned char c : content) {
            static const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return control()
            .post("/store/file",
                  {{"parentKey", parentKey}, {"name", name}, {"contentHex", hex}, {"modified", modifiedMs}})
            .at("item")
            .at("resourceKey")
            .get<std::string>();
    }

    // A local file with the content and mtime (seconds; fractions kept).
    void localFile(const std::string& relative, const std::string& content, double mtimeSeconds)
    {
        const auto path = local(relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        setMtime(relative, mtimeSeconds);
    }
    void setMtime(const std::string& relative, double seconds)
    {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
        ASSERT_EQ(::utimensat(AT_FDCWD, local(relative).c_str(), times, 0), 0) << relative;
    }
    double mtime(const std::string& relative) const
    {
        struct stat property
        {
        };
        if (::lstat(local(relative).c_str(), &property) != 0)
            return -1;
        return static_cast<double>(property.st_mtim.tv_sec) + static_cast<double>(property.st_mtim.tv_nsec) / 1e9;
    }
    mode_t mode(const std::string& relative) const
    {
        struct stat property
        {
        };
        ::lstat(local(relative).c_str(), &property);
        return property.st_mode & 0777;
    }

    // The last-synced row of an item as it stands on disk now.
    void syncedRow(const std::string& relative, const std::string& key, YVSyncTarget type = YVSyncTarget::Personal)
    {
        struct stat property
        {
        };
        ASSERT_EQ(::lstat(local(relative).c_str(), &property), 0) << relative;
        YVFileInformationDB row;
        row.setRelativePath(relative);
        row.setParentPath(relative.substr(0, relative.rfind('/')));
        row.setFileName(relative.substr(relative.rfind('/') + 1));
        row.resourceKey = key;
        row.systemFileNumber = static_cast<std::int64_t>(property.st_ino);
        row.isFolder = S_ISDIR(property.st_mode) ? 1 : 0;
        row.syncInfoType = static_cast<std::int64_t>(type);
        row.storeState = 2;
        if (!row.isFolder) {
            row.fileSize = property.st_size;
            row.fileTime = YVCommonTool::rowDateToString(
                std::chrono::system_clock::time_point(std::chrono::seconds(property.st_mtim.tv_sec)));
        }
        ASSERT_TRUE(facade_->updateFileInfoToDB(row));
    }

    // A folder on the server, on disk and in the rows; its key.
    std::string syncedFolder(const std::string& parentKey, const std::string& relative,
                             YVSyncTarget type = YVSyncTarget::Personal)
    {
        const auto key = folder(parentKey, relative.substr(relative.rfind('/') + 1));
        fs::create_directories(local(relative));
        syncedRow(relative, key, type);
        return key;
    }
    // A file on the server, on disk with the server's date and in the rows; its key.
    std::string syncedFile(const std::string& parentKey, const std::string& relative, const std::string& content,
                           std::int64_t modifiedMs = kServerDateMs, YVSyncTarget type = YVSyncTarget::Personal)
    {
        const auto key = serverFile(parentKey, relative.substr(relative.rfind('/') + 1), content, modifiedMs);
        localFile(relative, content, static_cast<double>(modifiedMs) / 1000.0);
        syncedRow(relative, key, type);
        return key;
    }

    // Builds the tree and forgets the badges and hand-overs of the build.
    void buildTree()
    {
        build();
        ASSERT_EQ(engine_->completed.size(), 1u) << ::testing::PrintToString(engine_->failures);
        badges_->take();
        decider_->clearHandOvers();
        control().clearRequests();
    }

    // A job as a push message builds it: event, server path from "/", destination, key, sync target,
    // folder flag.
    static std::shared_ptr<YVJobInfo> job(YVChangeEvent event, const std::string& serverPath, const std::string& key,
                                          bool isFolder, const std::string& destPath = {},
                                          YVSyncTarget type = YVSyncTarget::Personal)
    {
        auto info = std::make_shared<YVJobInfo>();
        info->eventType = event;
        info->serverPath = serverPath;
        info->destPath = destPath;
        info->resourceKey = key;
        info->isFolder = isFolder;
        info->syncType = type;
        return info;
    }

    std::shared_ptr<YVMergeBase> apply(const std::shared_ptr<YVJobInfo>& info)
    {
        return decider().applyJob_Server(info);
    }

    std::shared_ptr<YVMergeBase> node(const std::string& serverPath)
    {
        return decider().findItemWithServerPath(serverPath, YVSyncTarget::Personal);
    }
    std::shared_ptr<YVMergeFile> fileNode(const std::string& serverPath)
    {
        return std::dynamic_pointer_cast<YVMergeFile>(node(serverPath));
    }

    // Every node below the personal root whose job or state is set: "path[/] bits jN sM oS".
    std::vector<std::string> changed(const std::string& under = kDrivePath) const
    {
        std::vector<std::string> lines;
        const auto rootNode = tree().getRootNode();
        const auto start =
            rootNode ? YVTreeNodeDetermine::shareManager().findItemWithServerPath(under, YVSyncTarget::Personal)
                     : nullptr;
        const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(start);
        if (!folder)
            return lines;
        const std::function<void(const YVMergeFolder&, const std::string&)> walk = [&](const YVMergeFolder& at,
                                                                                       const std::string& path) {
            const auto line = [&](const YVMergeBase& item, const std::string& where) {
                if (item.syncJob() == 0 && item.fileSyncState() == 0)
                    return;
                std::string text = where + (item.isDir() ? "/ " : " ");
                text += item.isExist(YVExistPosition::Local) ? "L" : "";
                text += item.isExist(YVExistPosition::Server) ? "S" : "";
                text += item.isExist(YVExistPosition::DB) ? "D" : "";
                text += " j" + std::to_string(item.syncJob()) + " s" + std::to_string(item.fileSyncState()) + " o" +
                        std::to_string(item.storeState());
                lines.push_back(text);
            };
            at.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
                line(*sub, path + "/" + sub->name());
                walk(*sub, path + "/" + sub->name());
            });
            at.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& item, bool&) {
                line(*item, path + "/" + item->name());
            });
        };
        walk(*folder, under);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Every row as "path size time locked".
    std::vector<std::string> rowLines() const
    {
        std::vector<std::string> lines;
        for (const auto& row : facade_->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>()))
            lines.push_back(row.relativePath() + " " + std::to_string(row.fileSize) + " " + row.fileTime + " " +
                            std::to_string(row.isLocked));
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::shared_ptr<yvtest::RecordingDetermineDelegate> decider_;
    std::unique_ptr<ServerJobBadges> badges_;
};

} // namespace serverjobtest
