// The build driver of the tree manager: build entry, full build, engine-state check, configuration
// comparison and the removal of cancelled shares.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerSettings.h"

#include "VantorSDK/Logger/VantorLogger.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/build/YVTreeBuildServices.h"
#include "platform/core/AsciiCase.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

constexpr const char* kNotInFolderFiles = "<not in folder's files>";

// One comparison at a time in the process.
std::mutex& classLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<YVDBMgr> database()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

// Whether `text` starts with `prefix` once each ends in a slash (one is added to a text without one); no
// copy is made: the waste clean-up compares every row with every setting.
bool slashedStartsWith(std::string_view text, std::string_view prefix)
{
    if (prefix.ends_with('/')) {
        if (text.starts_with(prefix))
            return true;
        // The slash added to the text can be the prefix's last character.
        return !text.ends_with('/') && text.size() + 1 == prefix.size() && prefix.starts_with(text);
    }
    // The prefix's added slash follows it in the text, or is the text's own added one.
    return text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/');
}

// comparePath on folded texts: 0 same, 1 path inside base, 2 base inside path, 3 unrelated.
std::int32_t compareFolded(std::string_view path, std::string_view base)
{
    if (path == base)
        return YVTreeNodeManger::kSyncListSame;
    if (slashedStartsWith(path, base))
        return YVTreeNodeManger::kSyncListInside;
    if (slashedStartsWith(base, path))
        return YVTreeNodeManger::kSyncListAncestor;
    return YVTreeNodeManger::kSyncListUnrelated;
}

std::shared_ptr<const YVTreeNodeManger::SyncSettings> foldSettings(std::vector<YVLocalSyncInfo> rows)
{
    auto settings = std::make_shared<YVTreeNodeManger::SyncSettings>();
    settings->foldedLocal.reserve(rows.size());
    settings->foldedServer.reserve(rows.size());
    for (const auto& row : rows) {
        settings->foldedLocal.push_back(treebuild::foldedPath(row.localPath()));
        settings->foldedServer.push_back(treebuild::foldedPath(row.serverPath()));
    }
    settings->rows = std::move(rows);
    return settings;
}

// "<parent>/<not in folder's files>/<name>": the path helpers' join of the file's parent, the marker and its
// name, made in one piece when the path has a parent and no doubled or trailing slash to drop (every path the
// waste clean-up asks about), else by the helpers.
std::string singleFileForm(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (path.empty() || path.back() == '/' || slash == std::string_view::npos || (slash > 0 && path[slash - 1] == '/'))
        return YVPathText::appendingPathComponent(
            YVPathText::appendingPathComponent(YVPathText::deletingLastPathComponent(path), kNotInFolderFiles),
            YVPathText::lastPathComponent(path));
    const std::string_view marker = kNotInFolderFiles;
    std::string form;
    form.reserve(path.size() + marker.size() + 1);
    form.append(path.substr(0, slash + 1)).append(marker).append(path.substr(slash));
    return form;
}

// treebuild::foldedPath without a copy of plain ASCII text.
std::string foldedInPlace(std::string text)
{
    if (!treebuild::isAscii(text))
        return treebuild::foldedPath(text);
    std::transform(text.begin(), text.end(), text.begin(), platform::asciiLower);
    return text;
}

// Sets isCompleted back to YES however the build ends.
class CompletedOnExit
{
public:
    explicit CompletedOnExit(YVTreeNodeManger& manager) : manager_(manager) { manager_.setIsCompleted(false); }
    ~CompletedOnExit() { manager_.setIsCompleted(true); }
    CompletedOnExit(const CompletedOnExit&) = delete;
    CompletedOnExit& operator=(const CompletedOnExit&) = delete;

private:
    YVTreeNodeManger& manager_;
};

} // namespace

std::string treebuild::foldedPath(std::string_view path)
{
    if (!isAscii(path))
        return YVUnicodeText::caseFolded(path);
    std::string folded(path);
    std::transform(folded.begin(), folded.end(), folded.begin(), platform::asciiLower);
    return folded;
}

std::string treebuild::decomposedKey(std::string_view path)
{
    return isAscii(path) ? std::string(path) : YVUnicodeText::decomposed(path);
}

std::shared_ptr<const YVTreeNodeManger::SyncSettings> YVTreeNodeManger::syncSettings() const
{
    std::lock_guard lock(settingsMutex_);
    return mSyncSettingList;
}

void YVTreeNodeManger::buildCacheTree()
{
    auto& manager = shareManager();
    manager.clean();
    YVLogInfo(YVLogCategoryBuildTree, "start build cache tree");
    CompletedOnExit completed(manager);
    manager.buildFailed_.store(false);
    manager.noServerChange_.store(false);
    const auto start = std::chrono::steady_clock::now();

    bool smart = false;
    if (const auto facade = database()) {
        if (const auto lastTime = facade->getLastSyncTime()) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(lastTime->time_since_epoch());
            smart = static_cast<std::uint64_t>(seconds.count()) != 0;
        }
    }
    if (smart) {
        YVLogInfo(YVLogCategoryBuildTree, "start smart build cache tree");
        startSmartBuildTree();
    } else {
        YVLogInfo(YVLogCategoryBuildTree, "start full build cache tree");
        startBuildTree();
    }

    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    YVLogInfo(YVLogCategoryBuildTree, "{} build tree spend {:f} second", smart ? "smart" : "full", spent);
    if (const auto logger = YVLogRecord::shared().logger())
        logger->addAttribute(smart ? "C_SmartBuildTreeTime" : "C_FullBuildTreeTime",
                             VantorAttributeValue(fmt::format("{:f}", spent)));

    YVLogInfo(YVLogCategoryBuildTree, "build tree finished");
    if (!manager.isSyncEngineRunning(YVLogCategoryBuildTree))
        return;
    // A build that reported a failure hands over no tree: nothing is decided on a partial one.
    if (manager.buildFailureReported()) {
        YVLogInfo(YVLogCategoryBuildTree, "build tree failed, no tree handed over");
        return;
    }
    if (const auto delegate = manager.delegate())
        delegate->buildTreeCompleted(manager.getRootNode());
}

void YVTreeNodeManger::startBuildTree()
{
    auto& manager = shareManager();
    manager.setup();
    manager.buildSyncCacheTreeProccess();
}

void YVTreeNodeManger::startSmartBuildTree()
{
    auto& manager = shareManager();
    manager.setup();
    manager.smartBuildSyncCacheTreeProccess();
}

void YVTreeNodeManger::setup()
{
    if (const auto engine = delegate())
        setRootPath(engine->buildTreeWithRootPath());
    auto& databaseManager = YVSyncDataBaseMgr::shareManager();
    databaseManager.reloadSyncConfig();
    syncSettingListChanged();
}

void YVTreeNodeManger::clean()
{
    if (const auto root = getRootNode())
        root->removeAllFoldersAndFiles();
    setRootNode(nullptr);
    // The personal and shared-drive root folders stay until the next scan of the sync root.
    setRootFolderNodes(personalRoot(), nullptr, nullptr, publicRoot());
    {
        std::lock_guard lock(settingsMutex_);
        mSyncSettingList.reset();
    }
    clearPathMap();
    eventsMgr().clear();
}

void YVTreeNodeManger::stop()
{
    setMStop(true);
}

void YVTreeNodeManger::syncSettingListChanged()
{
    auto rows = YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>());
    auto replacement = foldSettings(std::move(rows));
    std::lock_guard lock(settingsMutex_);
    mSyncSettingList.swap(replacement);
}

bool YVTreeNodeManger::buildSyncCacheTreeProccess()
{
    if (const auto facade = database())
        facade->removeAllFailItems();
    if (!loadLocalAllSubItemsOld()) {
        YVLogInfo(YVLogCategoryBuildTree, "load local tree failed");
        return false;
    }
    auto& services = YVTreeBuildServices::shared();
    const bool status =
        services.loadServerListForNode(personalRoot()) && services.loadServerListForNode(sharedRoot()) &&
        services.loadServerGroupListForNode(groupRoot()) && services.loadServerGroupListForNode(publicRoot());
    YVLogInfo(YVLogCategoryBuildTree, "build tree complete, status: {}", status ? 1 : 0);
    return status;
}

bool YVTreeNodeManger::isSyncEngineRunning(int category)
{
    const auto engine = delegate();
    if (!engine) {
        YVLogInfo(category, "delegate is null");
        return false;
    }
    if (!engine->isSyncEngineRunning()) {
        YVLogInfo(category, "engine is not running");
        return false;
    }
    return true;
}

std::int32_t YVTreeNodeManger::compareLocalSyncList(const std::string& path, bool fileType, YVSyncTarget type)
{
    return comparePathFromSyncList(path, fileType, type, false);
}

std::int32_t YVTreeNodeManger::compareServerSyncList(const std::string& path, bool fileType, YVSyncTarget type)
{
    return comparePathFromSyncList(path, fileType, type, true);
}

std::int32_t YVTreeNodeManger::comparePathFromSyncList(const std::string& path, bool fileType, YVSyncTarget type,
                                                       bool isRelativePath)
{
    if (path.empty())
        return kSyncListUnrelated;
    auto& manager = shareManager();
    std::lock_guard lock(classLock());
    // A file is compared in the single-file form, so that a folder's file-only row covers it.
    const std::string folded = foldedInPlace(fileType ? singleFileForm(path) : path);
    const auto settings = manager.syncSettings();
    if (!settings)
        return kSyncListUnrelated;
    const auto& paths = isRelativePath ? settings->foldedServer : settings->foldedLocal;
    std::int32_t answer = kSyncListUnrelated;
    for (std::size_t index = 0; index < settings->rows.size(); ++index) {
        if (!manager.isSyncEngineRunning(YVLogCategoryBuildTree))
            return answer;
        if (settings->rows[index].syncInfoType != static_cast<std::int64_t>(type))
            continue;
        const auto relation = compareFolded(folded, paths[index]);
        if (relation == kSyncListSame || relation == kSyncListInside)
            return relation;
        if (relation == kSyncListAncestor)
            answer = kSyncListAncestor;
    }
    return answer;
}

bool YVTreeNodeManger::localSyncListHoldsFilesOf(const std::string& folder, YVSyncTarget type)
{
    // The folder's single-file form: a file's form is this and its name, which lies inside whatever this
    // is the same as or inside of.
    const auto relation = comparePathFromSyncList(folder + "/" + kNotInFolderFiles, false, type, false);
    return relation == kSyncListSame || relation == kSyncListInside;
}

void YVTreeNodeManger::cancelShareDeleteFolder(const YVLocalSyncInfo& row)
{
    if (row.syncInfoType != static_cast<std::int64_t>(YVSyncTarget::Share))
        return;
    auto& services = YVTreeBuildServices::shared();
    services.deliverNotificationForCancelSharedFolder(YVPathText::lastPathComponent(row.localPath()));
    services.handleCancelSharedFolderPath(row.localPath());
    const auto facade = database();
    if (!facade || !facade->remveConfigInfo(row.syncNo()))
        YVLogError(YVLogCategoryBuildTree, "delete cancel shared folder DB data failed! name: {}, reskey: {}",
                   row.serverPath(), row.resourceKey);
    if (facade)
        facade->deleteItemFromFileInfoWithPath(row.serverPath(), row.isDir != 0);
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(row.localPath(), 0, false, false);
}
