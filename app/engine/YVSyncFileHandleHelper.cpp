/*
 * Clears away the local copy of a share that was taken from the user without losing work the
 * server does not have, and shows the notices about shared folders. Both entry points, one for a
 * tree node and one for a path, collect the failed items that must keep their files and then
 * recurse. Whatever holds nothing worth keeping is discarded whole; otherwise its children are
 * tried one by one. The tree build reaches these functions through the services object installed
 * at the end. The notices look up a text by key, fill in the names and shorten the folder name
 * where the text is too wide.
 */
#include "app/engine/YVSyncFileHandleHelper.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/build/YVTreeBuildServices.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"
#include "app/synctree/enums/YVSyncTarget.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kCancelTitleKey = "yorvi_shared_cancel_title";
constexpr const char* kCancelMessageKey = "yorvi_shared_cancel_message";
constexpr const char* kSharedProposalKey = "IDS_SHARE_TOOLTIP_SHARED_PROPOSAL";
constexpr const char* kFolderChangeKey = "IDS_FOLDER_CHANGE_TIPE";
constexpr const char* kPermissionChangeKey = "IDS_Folder_Permission_Change";

// The application's texts of the notice keys (the string table of the windows takes their place). Never
// destroyed: notices of the server's push and of the tree's work may still come while the process exits.
const std::map<std::string, std::string>& noticeTexts()
{
    static platform::NoDestructor<const std::map<std::string, std::string>> texts(std::map<std::string, std::string>{
        {kCancelTitleKey, "\"%@\" is no longer shared with you"},
        {kCancelMessageKey, "Its local copy was moved to the Trash; files not yet uploaded were kept."},
        {kSharedProposalKey, "%@ shared the folder \"%@\" with you"},
        {kFolderChangeKey, "The content of the shared folder \"%@\" changed"},
        {kPermissionChangeKey, "Your permission on the shared folder \"%@\" changed"},
    });
    return *texts;
}

struct PathFacts
{
    bool exists = false;
    bool directory = false;
    bool regular = false;
    struct stat status
    {
    };
};

// Uses lstat, so a symbolic link is reported as itself: it exists but is neither directory nor
// regular file, and its target is not touched by what follows. A path that cannot be examined
// reads as not existing.
PathFacts factsOf(const std::string& path)
{
    PathFacts facts;
    if (::lstat(path.c_str(), &facts.status) != 0)
        return facts;
    facts.exists = true;
    facts.directory = S_ISDIR(facts.status.st_mode);
    facts.regular = S_ISREG(facts.status.st_mode);
    return facts;
}

bool isPlaceholderWithoutData(const std::string& path)
{
    // O_NOFOLLOW refuses a link in the last component, and O_NONBLOCK keeps the open from hanging
    // on a named pipe. A file that cannot be opened is not taken for a placeholder, so it goes on
    // to be judged as possible work.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && YVPlaceholderBuilder::isPlaceholderWithoutData(fd.get());
}

// Whether the regular file holds work the server never got: no database row, or a size or date other
// than its row's. Placeholders hold nothing, and names the engine never syncs are not work it owes the
// server (they go to the Trash with the rest). When the row cannot be read the file counts as work.
bool isLocalWork(const std::string& path, const struct stat& status)
{
    const auto name = YVPathText::lastPathComponent(path);
    if (YVCommonTool::isIgnoreSyncFile(name) || YVCommonTool::isBookkeepingEntry(name))
        return false;
    if (isPlaceholderWithoutData(path))
        return false;
    const std::string root = YVPreferences::getLocationSyncRootPath();
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    // The size test comes before the index, and the "/" test keeps "/Sx/a" from passing as below
    // "/S". A path outside the root has no row to compare with and counts as work.
    if (root.empty() || !database || path.size() <= root.size() || !path.starts_with(root) || path[root.size()] != '/')
        return true;
    // Rows are looked up by the path below the root with its leading "/": the root "/S" and
    // "/S/T/a.txt" give "/T/a.txt".
    const auto row = database->queryItemRelativePathFromFileInformationDB(path.substr(root.size()));
    if (!row || row->isFolder != 0)
        return true;
    // Times are compared in whole seconds, so a fraction in the file's date does not make it look
    // changed. A row date that cannot be read becomes -1, which no file dated after 1970 matches,
    // so that file is kept.
    const auto date = YVCommonTool::rowStringToDate(row->fileTime);
    const auto rowSeconds =
        date ? std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count() : -1;
    return row->fileSize != static_cast<std::int64_t>(status.st_size) || rowSeconds != status.st_mtim.tv_sec;
}

// A folder whose listing from the server failed: nothing of the local side waits in that failure, and a
// share taken away fails every listing of its folders, so such an item keeps no folder from going.
bool isFolderReadFailure(const YVFailItemInfo& item)
{
    // The folder flag is required with each of the codes: a file that failed for lack of access
    // may still hold unsent content and keeps its place.
    return item.isDir != 0 &&
           (item.syncNo == static_cast<std::int32_t>(YVSyncJob::ServerFolderChange) ||
            item.errCode == serverload::kFailCodeNoAccess || item.errCode == serverload::kFailCodeNotExist);
}

// The failed items that keep what lies at or below their paths when a share goes.
std::vector<YVFailItemInfo> keptFailedItems(std::optional<std::vector<YVFailItemInfo>> items)
{
    auto kept = std::move(items).value_or(std::vector<YVFailItemInfo>{});
    std::erase_if(kept, isFolderReadFailure);
    return kept;
}

// Whether anything at or below the path must stay: a kept failed item or local work.
bool holdsKeptItem(const std::string& path, const std::vector<YVFailItemInfo>& items)
{
    // Asked first because it needs no disk access and one failed item is enough to hold the whole
    // folder.
    if (YVSyncFileHandleHelper::checkUnderPath(path, items))
        return true;
    const auto facts = factsOf(path);
    if (facts.regular)
        return isLocalWork(path, facts.status);
    if (!facts.directory)
        return false;
    std::error_code error;
    // Links to directories are not entered. An error ends the loop, whether it comes from opening
    // the folder or from stepping on.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().string();
        const auto entryFacts = factsOf(entry);
        if (entryFacts.regular && isLocalWork(entry, entryFacts.status))
            return true;
    }
    // A folder that cannot be read whole is kept: what it holds is unknown.
    return static_cast<bool>(error);
}

// Removes the placeholders below the folder; when nothing else was in it, its emptied folders go too
// (one by one, each only while empty). NO when something is left.
bool removePlaceholdersAndEmptyFolders(const std::string& path)
{
    // The folder itself is in the list, so it is removed last when everything below it went.
    std::vector<std::string> folders{path};
    bool holdsContent = false;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().string();
        const auto entryFacts = factsOf(entry);
        if (entryFacts.directory) {
            folders.push_back(entry);
            continue;
        }
        // Placeholders go even if the walk later finds other content. The caller then moves the
        // folder to the Trash without them.
        if (entryFacts.regular && isPlaceholderWithoutData(entry) && YVFileManager::newRemoveItemAtPath(entry, nullptr))
            continue;
        // Anything that is neither a directory nor a removed placeholder counts as content,
        // including links and a placeholder whose removal failed.
        holdsContent = true;
    }
    if (error || holdsContent)
        return false;
    // Deepest first: a folder is empty once the folders inside it went.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // A child's path is longer than its parent's, so ordering by length gives "/S/T/a/b",
    // "/S/T/a", "/S/T". rmdir refuses a folder that is not empty, so a file that arrived since the
    // walk is not deleted.
    for (const auto& folder : folders) {
        if (::rmdir(folder.c_str()) != 0)
            return false;
    }
    return true;
}

// Placeholders at or below the path are removed; what is left of the path goes to the Trash.
bool discard(const std::string& path, std::string& failure)
{
    const auto facts = factsOf(path);
    // A path that is already gone counts as success, so the callers log nothing for it.
    if (!facts.exists)
        return true;
    // A placeholder without data has no content to recover and is deleted outright instead of
    // filling the Trash.
    if (facts.regular && isPlaceholderWithoutData(path)) {
        YVError error;
        if (YVFileManager::newRemoveItemAtPath(path, &error))
            return true;
        failure = error.description();
        return false;
    }
    if (facts.directory && removePlaceholdersAndEmptyFolders(path))
        return true;
    std::string resulting;
    YVError error;
    if (YVFileManager::newTrashItemAtURL(path, &resulting, &error))
        return true;
    failure = error.description();
    return false;
}

// Lets the tree build report and clear a cancelled share through this interface. It has no state
// and forwards to the static helpers.
class EngineTreeBuildServices : public YVTreeBuildServices
{
public:
    void deliverNotificationForCancelSharedFolder(const std::string& folderName) override
    {
        YVSyncFileHandleHelper::deliverNotificationForCancelSharedFolder(folderName);
    }
    void handleCancelSharedFolderPath(const std::string& localPath) override
    {
        YVSyncFileHandleHelper::handleCancelSharedFolderPath(localPath);
    }
};

// The notice text with the folder name shortened when the text is wider than a notice shows.
std::string fittedText(const std::string& text, const std::string& folderName)
{
    const auto& center = YVUserNotificationManager::defaultCenter();
    const double width = YVUserNotificationManager::getInfotextOfUserNotificationAlertWidth();
    // A text narrower than the limit stays as it is. Otherwise only the folder name inside it is
    // shortened, so the rest of the sentence remains whole.
    if (center.getStringWidth(text) < width)
        return text;
    return YVUserNotificationManager::adjustStringOmit(text, folderName, width);
}

} // namespace

// The failed items are read once, for the sync type of this node, and the same list serves the
// whole recursion.
void YVSyncFileHandleHelper::handleCancelSharedFolder(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    deleteSharedFolder(
        node, keptFailedItems(filterExistLocalFailedItemsWithType(static_cast<std::int64_t>(node->syncType()))));
}

// With no node to ask, the failed items are those of the type Share.
void YVSyncFileHandleHelper::handleCancelSharedFolderPath(const std::optional<std::string>& path)
{
    if (!path)
        return;
    deleteSharedFolderPath(
        *path, keptFailedItems(filterExistLocalFailedItemsWithType(static_cast<std::int64_t>(YVSyncTarget::Share))));
}

// Discards the node's local copy, or descends when something in it must stay. If "T" holds an
// unchanged a.txt and a changed sub/b.txt, a.txt goes while b.txt stays, and with it sub and T. A
// held file is left alone. The descent follows the tree, so entries on disk that have no node
// remain in a held folder.
void YVSyncFileHandleHelper::deleteSharedFolder(const std::shared_ptr<YVMergeBase>& node,
                                                const std::vector<YVFailItemInfo>& faildItems)
{
    if (!node)
        return;
    const auto path = node->getFullPath(YVExistPosition::Local);
    if (!path)
        return;
    if (!holdsKeptItem(*path, faildItems)) {
        std::string failure;
        if (!discard(*path, failure))
            YVLogError(YVLogCategorySyncAction, "deleteSharedFolder failed\npath: {}\nerror :{}", *path, failure);
        return;
    }
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node);
    if (!node->isDir() || !folder)
        return;
    // The children are gathered first and handled after both enumerations have ended, so nothing
    // is discarded while the folder is being enumerated.
    std::vector<std::shared_ptr<YVMergeBase>> children;
    folder->enumerateSubFiles(
        [&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) { children.push_back(file); });
    folder->enumerateSubFolders(
        [&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) { children.push_back(sub); });
    for (const auto& child : children)
        deleteSharedFolder(child, faildItems);
}

// Works like deleteSharedFolder but follows the entries on disk, so it also reaches items without
// a node. A stopped engine ends it between entries, and what was discarded by then stays
// discarded.
void YVSyncFileHandleHelper::deleteSharedFolderPath(const std::string& path,
                                                    const std::vector<YVFailItemInfo>& faildItems)
{
    auto& controller = YVCoreSyncController::sharedInstance();
    if (controller.isSyncEngineStoped())
        return;
    if (!holdsKeptItem(path, faildItems)) {
        std::string failure;
        if (!discard(path, failure))
            YVLogError(YVLogCategoryBuildTree, "deleteSharedFolder failed\npath: {}\nerror :{}", path, failure);
        return;
    }
    if (!factsOf(path).directory)
        return;
    // The listing is completed before the first discard, since removing entries from a directory
    // while reading it gives no dependable order.
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().string());
    if (error) {
        YVLogError(YVLogCategoryBuildTree, "deleteSharedFolderPath getsubfiles failed\npath: {}\nerror :{}", path,
                   error.message());
        return;
    }
    for (const auto& entry : entries) {
        if (controller.isSyncEngineStoped())
            return;
        deleteSharedFolderPath(entry, faildItems);
    }
}

bool YVSyncFileHandleHelper::checkUnderPath(const std::optional<std::string>& path,
                                            const std::vector<YVFailItemInfo>& faildItems)
{
    // Both sides are decomposed, because the same name may be stored composed in one place and
    // decomposed in the other and would then differ in bytes.
    const std::string base = YVUnicodeText::decomposed(path.value_or(std::string()));
    for (const auto& item : faildItems) {
        const std::string itemPath = YVUnicodeText::decomposed(item.localPath());
        // The match ends at a "/": for the base "/S/T" the items "/S/T" and "/S/T/a" count, while
        // "/S/Tx" does not.
        if (itemPath.starts_with(base) && (itemPath.size() == base.size() || itemPath[base.size()] == '/'))
            return true;
    }
    return false;
}

std::optional<std::vector<YVFailItemInfo>>
YVSyncFileHandleHelper::filterExistLocalFailedItemsWithType(std::int64_t syncType)
{
    std::vector<YVFailItemInfo> kept;
    for (const auto& item : YVSyncDataBaseMgr::shareManager().getFailItems().value_or(std::vector<YVFailItemInfo>{})) {
        if (item.syncType != syncType || item.localPath().empty())
            continue;
        // A failed item whose file is gone protects nothing and is left out. A link with a missing
        // target still counts, as the link itself is there.
        if (factsOf(item.localPath()).exists)
            kept.push_back(item);
    }
    // No matching item is reported as no value and not as an empty list. keptFailedItems turns it
    // back into an empty one.
    if (kept.empty())
        return std::nullopt;
    return kept;
}

void YVSyncFileHandleHelper::deliverNotificationForCancelSharedFolder(const std::string& folderName)
{
    // The title carries the folder name and is the part that gets fitted; the message below it is
    // fixed text.
    const auto title = fittedText(formatted(localizedText(kCancelTitleKey), {folderName}), folderName);
    YVUserNotificationManager::defaultCenter().deliverMessageWithTitle(title, localizedText(kCancelMessageKey), true);
}

void YVSyncFileHandleHelper::deliverNotificationForAddSharedFolder(const std::string& folderName,
                                                                   const std::string& changeUser)
{
    // The values follow the order of the markers in the text: the user first, then the folder.
    // This notice has no title.
    YVUserNotificationManager::defaultCenter().deliverMessageWithTitle(
        std::nullopt, formatted(localizedText(kSharedProposalKey), {changeUser, folderName}), true);
}

void YVSyncFileHandleHelper::deliverNotification(const std::string& folderName, bool forUpdate)
{
    const auto text = fittedText(
        formatted(localizedText(forUpdate ? kFolderChangeKey : kPermissionChangeKey), {folderName}), folderName);
    YVUserNotificationManager::defaultCenter().deliverMessageWithTitle(YVDevice::sharedDevice().localizedProductName(), text,
                                                                       true);
}

// A key without a text comes back as itself, so the notice is still shown.
std::string YVSyncFileHandleHelper::localizedText(const std::string& key)
{
    const auto& texts = noticeTexts();
    const auto found = texts.find(key);
    return found == texts.end() ? key : found->second;
}

// Replaces each "%@" with the next value, from left to right: "%@ shared the folder "%@"" with U
// and Docs gives "U shared the folder "Docs"". Markers beyond the values stay in the text, and
// values beyond the markers are ignored.
std::string YVSyncFileHandleHelper::formatted(const std::string& text, const std::vector<std::string>& values)
{
    std::string result;
    std::size_t next = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto marker = text.find("%@", at);
        if (marker == std::string::npos || next == values.size()) {
            result.append(text, at, std::string::npos);
            break;
        }
        result.append(text, at, marker - at);
        result.append(values[next++]);
        // The search goes on in the template after the marker, never in the inserted value, so a
        // folder that is itself named "%@" is not replaced again.
        at = marker + 2;
    }
    return result;
}

void YVSyncFileHandleHelper::installTreeBuildServices()
{
    // The services keep a plain pointer to this object, so it must not be destroyed. Calling this
    // again installs the same object.
    static platform::NoDestructor<EngineTreeBuildServices> services;
    YVTreeBuildServices::setShared(&services.get());
}
