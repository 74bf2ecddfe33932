#include "app/shell/YVHeadlessKeepLocal.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The Finder menu's "keep local".
constexpr std::int64_t kKeepLocalMenuAction = 0;

// An item that is kept local already, with everything in it, and synced: asking again would only have
// the engine store each file once more (a task, a row write and a badge per file) for nothing.
bool isKeptLocalAlready(const YVMergeBase& node)
{
    if (node.storeState() != static_cast<std::int64_t>(YVStoreState::Local) ||
        node.syncJob() != static_cast<std::int64_t>(YVSyncJob::NoJob) ||
        node.fileSyncState() != static_cast<std::int64_t>(YVSyncState::Success))
        return false;
    const auto* folder = dynamic_cast<const YVMergeFolder*>(&node);
    if (!folder)
        return node.isExist(YVExistPosition::Local);
    bool kept = true;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        stop = !(kept = isKeptLocalAlready(*file));
    });
    if (kept)
        folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
            stop = !(kept = isKeptLocalAlready(*sub));
        });
    return kept;
}

// The node of one of the four root folders when the path names one; else nothing.
std::shared_ptr<YVMergeFolder> rootFolderNamed(const std::string& relativePath)
{
    if (relativePath.size() <= 1 || relativePath.find('/', 1) != std::string::npos)
        return nullptr;
    const auto rootNode = YVTreeNodeManger::shareManager().getRootNode();
    return rootNode ? rootNode->getSubFolderByNameHash(relativePath.substr(1)) : nullptr;
}

void askFinder(const std::string& relativePath)
{
    std::string path = YVPreferences::getLocationSyncRootPath() + relativePath;
    std::error_code failure;
    // Folder requests name the folder with a trailing "/".
    if (std::filesystem::is_directory(path, failure))
        path += "/";
    YVLogInfo(YVLogCategoryUserAction, "keep local requested: {}", path);
    YVCoreSyncController::finderMenuTask(path, kKeepLocalMenuAction);
}

} // namespace

YVHeadlessKeepLocal::YVHeadlessKeepLocal(std::string relativePath) : relativePath_(std::move(relativePath)) {}

void YVHeadlessKeepLocal::turn(bool quiet, std::uint64_t tasksRun)
{
    if (!quiet || (asked_ && (!standing_ || tasksRun == tasksAtLastLook_)))
        return;
    tasksAtLastLook_ = tasksRun;
    ask();
}

void YVHeadlessKeepLocal::ask()
{
    asked_ = true;
    std::vector<std::string> items;
    {
        // The tasks and the jobs of push change the tree meanwhile; the walk asks the server nothing.
        const std::lock_guard tree(YVTreeNodeManger::shareManager().treeLock());
        const auto rootFolder = rootFolderNamed(relativePath_);
        standing_ = rootFolder != nullptr;
        if (!rootFolder) {
            items.push_back(relativePath_);
        } else {
            const auto look = [&](const std::shared_ptr<YVMergeBase>& item) {
                if (seen_.insert(item->name()).second && !isKeptLocalAlready(*item))
                    items.push_back(relativePath_ + "/" + item->name());
            };
            rootFolder->enumerateSubFolders(
                [&](const std::string&, const std::shared_ptr<YVMergeFolder>& child, bool&) { look(child); });
            rootFolder->enumerateSubFiles(
                [&](const std::string&, const std::shared_ptr<YVMergeFile>& child, bool&) { look(child); });
        }
    }
    for (const auto& item : items)
        askFinder(item);
}
