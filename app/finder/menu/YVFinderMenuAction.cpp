/*
 * Runs the context-menu items: doMenuActionWithPaths checks the action code, picks the operation
 * from a table indexed by that code and calls it with the selected paths. Operations that need a
 * node look it up in the sync tree and skip a path that has none of the right kind. Where an
 * operation changes the server, the call comes first and the local node, icon and saved share
 * property follow only after it succeeds. Questions go through confirm, whose first button hands
 * the server call to one queue shared by these actions. Clicks arrive only once install() has
 * given the handlers to the bridge.
 */
#include "app/finder/menu/YVFinderMenuAction.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/finder/menu/YVFinderMenuShow.h"
#include "app/finder/menu/YVFinderMenuWindows.h"
#include "app/finder/menu/YVPasteboard.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPathFacts.h"
#include "app/foundation/YVPathText.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/logging/reporting/YVClick.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVMakeUrl.h"
#include "app/serverapi/YVOpenUrlTool.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileLinkShare.h"
#include "app/synctree/YVFileMemberShare.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/LocalizedStrings.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>

namespace {

using Node = std::shared_ptr<YVMergeBase>;
using Paths = std::vector<std::string>;

constexpr const char* kActionQueueLabel = "FinderExtension-MenuActionQueue";
// The page paths end in '/' because openPageOfNode appends the node's page key directly behind
// them.
constexpr const char* kPermissionPage = "/forward?cmd=shortcut&page=permission/";
constexpr const char* kShareManagePage = "/forward?cmd=shortcut&page=shareManage/";
constexpr const char* kVersionPage = "/forward?cmd=shortcut&page=version/";
constexpr const char* kLinkHistoryPage = "/forward?cmd=shortcut&page=linkHistory/";
constexpr int kLinkTypeOffice = 0;
constexpr int kLinkTypeAll = 2;
// Compared with a file's sync state in sendEmail, which leaves such files out.
constexpr std::int64_t kFailedSyncState = 2;
// These two result codes pick their own alert texts in doRemoveShareHandle; any other nonzero code
// gets the general one.
constexpr std::int64_t kRemoveShareNoRight = 4118;
constexpr std::int64_t kRemoveShareNotExist = 3111;

// One queue for the whole process, made at first use. Handlers of answered questions and the
// delayed removal of link notices share it, and waitForQueuedActions waits on it.
platform::DispatchQueue& actionQueue()
{
    static const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::create(kActionQueueLabel);
    return *queue;
}

Node actionNodeOf(const std::string& path)
{
    return YVTreeNodeManger::getTreeNodeWithPath(path);
}

// Null both when the path has no node and when its node is not a file, so callers need a single
// check. folderNodeOf does the same for folders.
std::shared_ptr<YVMergeFile> fileNodeOf(const std::string& path)
{
    return std::dynamic_pointer_cast<YVMergeFile>(actionNodeOf(path));
}

std::shared_ptr<YVMergeFolder> folderNodeOf(const std::string& path)
{
    return std::dynamic_pointer_cast<YVMergeFolder>(actionNodeOf(path));
}

std::string text(const std::string& key)
{
    return platform::LocalizedStrings::text(key);
}

// One of the fixed alerts of the actions: a message of the string tables under an empty title (the product's
// name then heads it), with "OK".
void alert(const std::string& messageKey, const std::string& titleKey = {})
{
    // The order turns round here: alert() takes the message first, so that the title can be left
    // out, while the manager takes the title first.
    YVAlertManager::shared().showAlertWithTitle(titleKey, messageKey, "OK", {});
}

void openPage(const std::string& pageUrl)
{
    YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, pageUrl, false);
}

// Dereferences the node without a check, so callers pass only a node they have found. The address
// is the web base, the page path and the node's key in a row.
void openPageOfNode(const std::string& pagePath, const Node& node)
{
    openPage(YVMakeUrl::driveWebBaseUrl() + pagePath + YVMakeUrl::pageKey(node->resourceKey()));
}

// Paths relative to the sync root, as the server calls take them ("/My Drive.localized/a").
std::string relativePath(const Node& node)
{
    return node->getRelativePath();
}

// Queues one sync job per path. The action number goes to the controller unchanged; the four
// callers pass 0, 1, 19 and 20, which are also their own menu codes in actionTable.
void syncJobs(const Paths& paths, std::int64_t action)
{
    for (std::string path : paths) {
        // A directory is handed over with a trailing slash: "/r/a" becomes "/r/a/", while "/r/a/"
        // stays as it is. The loop takes each path by value because of this change.
        if (YVPathFacts::isDirectory(path) && !path.ends_with('/'))
            path.push_back('/');
        YVCoreSyncController::finderMenuTask(path, action);
    }
}

// True means the refusal has already been shown and the caller only has to return. Ten paths pass,
// eleven are refused as a whole; the list is not cut down to ten.
bool tooMany(const Paths& paths, const char* alertKey)
{
    if (paths.size() <= YVFinderMenuAction::kMaxPaths)
        return false;
    alert(alertKey);
    return true;
}

// Writes what the node holds at this moment, so a changed property must be set on the node before
// this call. A node without a property writes nothing.
void saveShareProperty(const Node& node, const std::string& path)
{
    const auto property = node->sharePropery();
    if (property)
        YVSharePropertyHelper::saveSharePropertyToPath(path, property.get());
}

// The node's share property without its member share, and its extension's share facts recomputed.
void dropMemberShare(const std::shared_ptr<YVMergeFolder>& folder)
{
    // Works on a copy and then swaps it in, so code still holding the earlier property object does
    // not see it change. A folder without a property gets a fresh one.
    auto property = folder->sharePropery() ? std::make_shared<YVFileSharedProperty>(*folder->sharePropery())
                                           : std::make_shared<YVFileSharedProperty>();
    property->setMemberShare(std::nullopt);
    folder->setSharePropery(property);
    // The extension repeats facts derived from the share property, so it is recomputed from the
    // stripped copy, after the member share has gone. It is replaced by a copy too, for the same
    // reason as the property.
    if (const auto extension = folder->extension()) {
        auto updated = std::make_shared<YVMergeExtension>(*extension);
        updated->loadShareTypeWithProperty(property.get());
        updated->setShareNo(updated->loadShareNoWithShareProperty(property.get(), true));
        folder->setExtension(updated);
    }
}

// The first button of a question runs `then` on the actions' queue, never on the main thread.
void confirm(const std::string& title, const std::string& message, const std::string& firstButton,
             const std::string& secondButton, std::function<void()> then)
{
    YVFinderMenuWindows::shared().activateApplication();
    // The second button gets an empty handler: declining changes nothing. Title, message and
    // buttons arrive here as finished texts, since callers have filled names into them.
    YVAlertManager::shared().showAlertWithTwoButtonWithTitle(
        title, message, firstButton, secondButton, [then = std::move(then)] { actionQueue().async(then); }, {});
}

// The group node of a group or shared-drive path: the first node upwards whose extension names a group.
// Nothing (no type) when a node on the way is missing or not on the server.
struct GroupLookup
{
    // Tells the two results without a group node apart: true when the walk broke off at a missing
    // or non-server node, false when it reached the top and found no group. linkTypeFor gives up
    // on the first and uses the default type for the second.
    bool ended = false;
    Node groupNode;
};

GroupLookup findGroupNode(std::string path)
{
    const std::string root = YVTreeNodeManger::shareManager().rootPath();
    // The root itself is not examined. With root "/r" and path "/r/g/a" the walk looks at
    // "/r/g/a", then "/r/g", and stops at "/r". The length test ends the walk at "/" for a path
    // outside the root.
    while (path.size() > 1 && path != root) {
        const Node node = actionNodeOf(path);
        if (!node || !node->isExist(YVExistPosition::Server))
            return {true, nullptr};
        const auto extension = node->extension();
        // An empty group id counts as none, so the walk goes on to the parent.
        if (extension && extension->groupId() && !extension->groupId()->empty())
            return {false, node};
        path = YVPathFacts::parent(path);
    }
    return {false, nullptr};
}

// The link type a new share link gets; nothing when it cannot be decided yet.
std::optional<int> linkTypeFor(const std::string& path, const Node& node)
{
    // The setting that decides depends on where the item lies: its own for personal and shared
    // items, that of the enclosing group for group and public ones. Anything else gets the type
    // for all.
    switch (YVCommonTool::judgeTypeFolder(path, YVTreeNodeManger::shareManager().rootPath())) {
    case YVSyncTarget::Personal:
    case YVSyncTarget::Share:
        // An absent setting counts as 0 here: a value of 1 gives type 0, while 0 or no value gives
        // type 2.
        return node->useOfficeLink().value_or(0) != 0 ? kLinkTypeOffice : kLinkTypeAll;
    case YVSyncTarget::Group:
    case YVSyncTarget::Public: {
        const auto lookup = findGroupNode(path);
        if (lookup.ended)
            return std::nullopt;
        if (!lookup.groupNode)
            return kLinkTypeAll;
        // Unlike the personal case, an absent group setting is not read as 0: the type stays
        // undecided and createShareLink makes no link.
        const auto office = lookup.groupNode->isOfficeLinkAvailable();
        if (!office)
            return std::nullopt;
        return *office != 0 ? kLinkTypeOffice : kLinkTypeAll;
    }
    default:
        return kLinkTypeAll;
    }
}

// Makes the link on the server in the calling thread, then records it on the node, on disk and in
// the icon. When it returns after a success, the node already carries the link share, which
// shareLinkShare relies on before it opens its window.
void createShareLink(const std::string& path, const Node& node, bool andShowNotification)
{
    const auto type = linkTypeFor(path, node);
    if (!type) {
        YVLogInfo(YVLogCategoryUserAction, "share link not made: the group's link settings are not known yet");
        return;
    }
    const auto answer = YVServerDataModel::createShareLinkWithResourceKey(
        node->resourceKey(), relativePath(node), YVFinderMenuAction::shareLinkTypeStringValueWithType(*type));
    // An answer that is no JSON object ends the action before the node is touched.
    if (!answer || !answer->is_object())
        return;
    auto property = node->sharePropery() ? std::make_shared<YVFileSharedProperty>(*node->sharePropery())
                                         : std::make_shared<YVFileSharedProperty>();
    property->setLinkShare(YVFileLinkShare::initWithDictionary(*answer));
    node->setSharePropery(property);
    // Must come after setSharePropery, because it reads the property back from the node.
    saveShareProperty(node, path);
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    // The message has room for 16 bits of state, so only the low ones are sent: 0x10003 would go
    // out as 3. A folder is reported as not locked, and the last argument is true because the item
    // now has a link.
    YVFinderExtensionHelper::sendMessageToUpdateFinderIcon(
        path, static_cast<std::uint16_t>(node->getFinderIconState() & 0xFFFF), file && file->isLocked(), true);
    // The creation answer carries "linkUrl" at its top level, whereas the lookup in
    // shareLinkCopyWithPath finds it inside "result". Without a text there, the link stays
    // recorded but nothing is copied.
    const auto link = answer->find("linkUrl");
    if (andShowNotification && link != answer->end() && link->is_string())
        YVFinderMenuAction::copyLinkAndShowNotificationWithShareLink(link->get<std::string>(), path);
}

using Operation = void (*)(const Paths&);

// The position in the table is the action code, so entries must keep their order: code 4 is
// sendEmail, code 21 showFileHistory. Codes 5, 7 and 8 share one operation, as do 11 and 12. A new
// code needs both an entry and a higher kLastAction; too few entries would compile and leave null
// pointers at the end, which the caller does not test for.
const std::array<Operation, YVFinderMenuAction::kLastAction + 1>& actionTable()
{
    static const std::array<Operation, YVFinderMenuAction::kLastAction + 1> table{
        &YVFinderMenuAction::doFileStore,
        &YVFinderMenuAction::doFileFree,
        &YVFinderMenuAction::gotoLockInfoPage,
        &YVFinderMenuAction::lockFile,
        &YVFinderMenuAction::sendEmail,
        &YVFinderMenuAction::gotoPermissionSetPage,
        &YVFinderMenuAction::relievePermission,
        &YVFinderMenuAction::gotoPermissionSetPage,
        &YVFinderMenuAction::gotoPermissionSetPage,
        &YVFinderMenuAction::removeShare,
        &YVFinderMenuAction::cancelShare,
        &YVFinderMenuAction::gotoShareMemeberManagePage,
        &YVFinderMenuAction::gotoShareMemeberManagePage,
        &YVFinderMenuAction::gotoRestoreVersionPage,
        &YVFinderMenuAction::openWithViewer,
        &YVFinderMenuAction::shareLinkCopy,
        &YVFinderMenuAction::shareLinkManage,
        &YVFinderMenuAction::shareLinkShare,
        &YVFinderMenuAction::gotoLinkHistoryPage,
        &YVFinderMenuAction::doFileStoreToCache,
        &YVFinderMenuAction::doResynchronize,
        &YVFinderMenuAction::showFileHistory,
    };
    return table;
}

} // namespace

void YVFinderMenuAction::doMenuActionWithPaths(const std::vector<std::string>& paths, int action)
{
    // Guards the table access below, which has no bounds check of its own: -1 and 22 are dropped
    // here, before a click is logged.
    if (action < 0 || action > kLastAction)
        return;
    YVClickInput click;
    click.finderCode = action;
    YVClick::before(YVClickAction::FinderDoMenuAction, click);
    actionTable()[static_cast<std::size_t>(action)](paths);
    // Marks the return of the operation, not the end of its work: a question, a window or a queued
    // server call may still be pending.
    YVClick::after(YVClickAction::FinderDoMenuAction, click);
}

void YVFinderMenuAction::doFileStore(const std::vector<std::string>& paths)
{
    syncJobs(paths, 0);
}

void YVFinderMenuAction::doFileFree(const std::vector<std::string>& paths)
{
    syncJobs(paths, 1);
}

void YVFinderMenuAction::doFileStoreToCache(const std::vector<std::string>& paths)
{
    syncJobs(paths, 19);
}

void YVFinderMenuAction::doResynchronize(const std::vector<std::string>& paths)
{
    syncJobs(paths, 20);
}

void YVFinderMenuAction::gotoLockInfoPage(const std::vector<std::string>& paths)
{
    if (tooMany(paths, "IDS_NOTICE_10files"))
        return;
    // Without an address there is no page to open, and the user is told that the files are already
    // unlocked.
    const auto url = YVMakeUrl::makeLockInfoUrl(paths);
    if (!url) {
        alert("file lock fail already unlocked");
        return;
    }
    openPage(*url);
}

void YVFinderMenuAction::lockFile(const std::vector<std::string>& paths)
{
    if (tooMany(paths, "file lock fail limit 10 files"))
        return;
    // Sorting comes before any server call, so that files locked already give one alert together
    // instead of one each. Folders and paths without a node are passed over silently.
    std::vector<std::pair<std::string, std::shared_ptr<YVMergeFile>>> toLock;
    bool someLocked = false;
    for (const std::string& path : paths) {
        const auto file = fileNodeOf(path);
        if (!file)
            continue;
        if (file->isLocked())
            someLocked = true;
        else
            toLock.emplace_back(path, file);
    }
    // The alert does not stop the rest: of three files with one locked, the other two still go to
    // the server.
    if (someLocked)
        alert("file lock fail already locked");
    for (const auto& [path, file] : toLock) {
        // Zero is success. A failure leaves that file's node, icon and database row alone and goes
        // on with the next file.
        if (YVServerDataModel::lockServerFile(file->resourceKey(), relativePath(file)) != 0)
            continue;
        // Set before the icon state is read and the node is saved, so that both steps work with
        // the locked node.
        file->setIsLocked(true);
        YVFinderExtensionHelper::sendMessageToUpdateFinderIcon(
            path, static_cast<std::uint16_t>(file->getFinderIconState() & 0xFFFF), true, file->isLink());
        YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(file);
    }
}

// Leaves out files that must not be mailed, then opens the mail page for the rest, after an alert
// when one is due. The three tests apply to files only; a folder, or a path without a node, is
// kept.
void YVFinderMenuAction::sendEmail(const std::vector<std::string>& paths)
{
    if (tooMany(paths, "IDS_NOTICE_10files"))
        return;
    Paths kept;
    bool virusLeftOut = false;
    bool restrictedLeftOut = false;
    for (const std::string& path : paths) {
        const Node node = actionNodeOf(path);
        const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
        if (file && file->virusType() != 0) {
            virusLeftOut = true;
            continue;
        }
        // Judged by the file's name alone, without its folders.
        if (file && YVCommonTool::isFileForbidByServer(YVPathText::lastPathComponent(path))) {
            restrictedLeftOut = true;
            continue;
        }
        // Left out without setting a flag, so no alert mentions these files.
        if (file && file->fileSyncState() == kFailedSyncState)
            continue;
        kept.push_back(path);
    }
    // With nothing kept the action ends here, before either alert.
    if (kept.empty())
        return;
    // Owns a copy of the list, because as an alert's handler it can run after this function has
    // returned.
    auto mail = [kept] {
        if (const auto url = YVMakeUrl::makeSendEmailUrl(kept))
            openPage(*url);
    };
    // One alert at most: when both kinds were left out, the restricted one is shown. The mail page
    // then opens from the alert's handler, and directly only when neither kind was found.
    if (restrictedLeftOut)
        YVAlertManager::shared().showAlertWithTitle({}, "finder_menu_alert_restricted2", "OK", mail);
    else if (virusLeftOut)
        YVAlertManager::shared().showAlertWithTitle({}, "finder_menu_alert_maliciousfile4", "OK", mail);
    else
        mail();
}

void YVFinderMenuAction::gotoPermissionSetPage(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    if (const auto folder = folderNodeOf(paths.front()))
        openPageOfNode(kPermissionPage, folder);
}

void YVFinderMenuAction::relievePermission(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    const auto folder = folderNodeOf(paths.front());
    if (!folder)
        return;
    const std::string name = folder->name();
    // The handler keeps the folder alive and owns a copy of the path, since it runs later on the
    // actions' queue, when the caller's list may be gone.
    confirm(YVOpenUrlTool::fillFormat(text("finder_menu_alert_removeauth_title"), {name}),
            YVOpenUrlTool::fillFormat(text("finder_menu_alert_removeauth_description"), {name}),
            text("finder_menu_alert_yes"), text("finder_menu_alert_no"),
            [folder, path = paths.front()] { doRelievePermissionHandle(folder, path); });
}

void YVFinderMenuAction::doRelievePermissionHandle(const std::shared_ptr<YVMergeFolder>& folder,
                                                   const std::string& path)
{
    const auto property = folder->sharePropery();
    const auto share = property ? property->memberShare() : std::nullopt;
    const YVSyncTarget kind = folder->syncType();
    // Both ids are needed for the server call, and only folders of the group and public kinds
    // qualify. Otherwise the action ends silently.
    if (!share || !share->permissionId() || !share->ownerId() ||
        (kind != YVSyncTarget::Group && kind != YVSyncTarget::Public))
        return;
    // A refused call returns before any local change, so the icon and the member share stay as
    // they were.
    if (!YVServerDataModel::relievePermissionWithPermissionId(*share->permissionId(), *share->ownerId(),
                                                              relativePath(folder)))
        return;
    YVFolderIconManager::setIconToDefaultWithNode(folder);
    // Has to precede the save, which writes the node's current property to the path.
    dropMemberShare(folder);
    saveShareProperty(folder, path);
}

void YVFinderMenuAction::removeShare(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    const auto folder = folderNodeOf(paths.front());
    if (!folder)
        return;
    // Falls back to the folder's own name when the lookup yields no share name; the result is used
    // only in the question's text.
    const std::string shareName =
        YVCommonData::sharedInstance().getShareNameWithShareNameAndID(folder->name()).value_or(folder->name());
    // This code may run on the thread that delivers the click, so the question is posted to the
    // main thread. Everything it needs is captured by value.
    platform::MainQueue::shared().post([folder, shareName, path = paths.front()] {
        confirm(YVDevice::sharedDevice().localizedProductName(),
                YVOpenUrlTool::fillFormat(text("finder_menu_alert_removeshare"), {shareName}),
                text("IDS_SHLEXT_SUBMENU_SHARE_RECEIVED_CANCEL"), text("finder_menu_alert_no"),
                [folder, path] { doRemoveShareHandle(folder, path); });
    });
}

void YVFinderMenuAction::doRemoveShareHandle(const std::shared_ptr<YVMergeFolder>& folder, const std::string&)
{
    const std::string key = folder->resourceKey();
    if (key.empty())
        return;
    // On success nothing is changed here: neither the node nor its icon is touched. Only a failure
    // has a visible result, the alert chosen below.
    YVServerDataModel::removeShareByResourceKey(key, relativePath(folder), [](std::int64_t code) {
        if (code == 0)
            return;
        // 4118 and 3111 have messages of their own; any other code, such as 1, ends at the general
        // one. The title is the same for all three.
        const char* message = code == kRemoveShareNoRight    ? "error_foldershare_remove"
                              : code == kRemoveShareNotExist ? "IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST"
                                                             : "error_foldershare_instance";
        alert(message, "IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST_TITLE");
    });
}

void YVFinderMenuAction::cancelShare(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    const auto folder = folderNodeOf(paths.front());
    if (!folder)
        return;
    // Posted to the main thread for the same reason as in removeShare; the server call itself then
    // runs on the actions' queue.
    platform::MainQueue::shared().post([folder, path = paths.front()] {
        confirm(YVDevice::sharedDevice().localizedProductName(),
                YVOpenUrlTool::fillFormat(text("finder_menu_alert_cancelshare"), {folder->name()}),
                text("SYNC_alert_ok"), text("SYNC_alert_cancel"),
                [folder, path] { doCancelShareHandle(folder, path); });
    });
}

void YVFinderMenuAction::doCancelShareHandle(const std::shared_ptr<YVMergeFolder>& folder, const std::string& path)
{
    const auto property = folder->sharePropery();
    const auto share = property ? property->memberShare() : std::nullopt;
    const std::string shareNo = share && share->shareNo() ? std::to_string(*share->shareNo()) : std::string();
    if (!YVServerDataModel::cancelShareWithShareNo(shareNo, relativePath(folder))) {
        alert("finder_menu_alert_cancelsharefail", "finder_menu_alert_cancelsharefail_title");
        return;
    }
    // The node is looked up again, because time has passed since the question was asked and the
    // tree may hold another node for the path by now, or none. The local changes go to the node
    // found now.
    const auto current = folderNodeOf(path);
    if (!current)
        return;
    // The flag, the icon and the member share are all reset on the same node before its property
    // is written to disk.
    current->setIsMySharedRootFolder(false);
    YVFolderIconManager::setIconToDefaultWithNode(current);
    dropMemberShare(current);
    saveShareProperty(current, path);
}

void YVFinderMenuAction::gotoShareMemeberManagePage(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    if (const auto folder = folderNodeOf(paths.front()))
        openPageOfNode(kShareManagePage, folder);
}

void YVFinderMenuAction::gotoRestoreVersionPage(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    const auto file = fileNodeOf(paths.front());
    if (!file)
        return;
    // A locked file is refused with an alert before the version page opens.
    if (file->isLocked()) {
        alert("file lock fail revision");
        return;
    }
    openPageOfNode(kVersionPage, file);
}

void YVFinderMenuAction::openWithViewer(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        // One page opens per path that has a node, for files and folders alike; the others are
        // skipped.
        if (const Node node = actionNodeOf(path))
            openPage(YVMakeUrl::driveWebBaseUrl() +
                     YVAPIFactory::documentViewerWithResourceKey(YVMakeUrl::pageKey(node->resourceKey())));
    }
}

void YVFinderMenuAction::shareLinkCopy(const std::vector<std::string>& paths)
{
    if (paths.size() == 1)
        shareLinkCopyWithPath(paths.front(), true);
}

void YVFinderMenuAction::shareLinkManage(const std::vector<std::string>& paths)
{
    if (paths.size() == 1)
        showShareLinkWindowWithPath(paths.front(), true);
}

void YVFinderMenuAction::shareLinkShare(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    // The order matters: when the item has no link yet, this call creates it before the window is
    // posted. No link is copied and no notice appears because of the false. The window is opened
    // even if no link could be made.
    shareLinkCopyWithPath(paths.front(), false);
    showShareLinkWindowWithPath(paths.front(), false);
}

void YVFinderMenuAction::gotoLinkHistoryPage(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return;
    if (const Node node = actionNodeOf(paths.front()))
        openPageOfNode(kLinkHistoryPage, node);
}

void YVFinderMenuAction::showFileHistory(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    // Only the first path counts, however many are selected. The posted call holds the node, so it
    // stays alive until the window code runs.
    if (const Node node = actionNodeOf(paths.front()))
        platform::MainQueue::shared().post([node] { YVFinderMenuWindows::shared().showFileHistory(node); });
}

void YVFinderMenuAction::showShareLinkWindowWithPath(const std::string& path, bool isManageLink)
{
    platform::MainQueue::shared().post(
        [path, isManageLink] { YVFinderMenuWindows::shared().showShareLinkWindow(path, isManageLink); });
}

// Takes one of two ways: an item without a recorded link share gets a new link, an item with one
// has its address fetched from the server by share number. Only the first way changes the node.
void YVFinderMenuAction::shareLinkCopyWithPath(const std::string& path, bool andShowNotification)
{
    const Node node = actionNodeOf(path);
    if (!node)
        return;
    const auto property = node->sharePropery();
    if (!property || !property->linkShare()) {
        createShareLink(path, node, andShowNotification);
        return;
    }
    // The answer comes through a callback, so the path is captured by value. The empty last
    // handler means that a failed request ends without an alert.
    YVServerDataModel::getShareLinkWithResourceKey(
        node->resourceKey(), std::to_string(property->linkShare()->shareNo()), relativePath(node),
        [path, andShowNotification](const nlohmann::json& answer) {
            // The object test must come first, since value() throws on other JSON types. The code
            // is compared as text: "0" passes, while the number 0 or a missing code ends here.
            if (!andShowNotification || !answer.is_object() || answer.value("code", nlohmann::json()) != "0")
                return;
            const auto result = answer.find("result");
            if (result == answer.end() || !result->is_object())
                return;
            const auto link = result->find("linkUrl");
            if (link != result->end() && link->is_string())
                copyLinkAndShowNotificationWithShareLink(link->get<std::string>(), path);
        },
        [](const auto&) {});
}

void YVFinderMenuAction::copyLinkAndShowNotificationWithShareLink(const std::string& shareLink, const std::string& path)
{
    // The link and the item's name are copied into the closure, because it may run after the
    // caller's strings are gone.
    auto copy = [shareLink, name = YVPathText::lastPathComponent(path)] {
        YVPasteboard::generalPasteboard().setString(shareLink);
        auto& notices = YVUserNotificationManager::defaultCenter();
        const auto identifier = notices.deliverRemovableMessageWithTitle(
            text("mount_link_message_copy1"), YVOpenUrlTool::fillFormat(text("mount_link_message_copy2"), {name}));
        // Without an identifier there is no notice to take away, so no removal is scheduled. The
        // link is on the clipboard either way.
        if (!identifier)
            return;
        // The queue only serves as a timer: after 2500 ms it posts the removal to the main thread,
        // where the notice was delivered too.
        actionQueue().after(kLinkNoticeLifetime, [id = *identifier] {
            platform::MainQueue::shared().post(
                [id] { YVUserNotificationManager::defaultCenter().removeDeliveredNotification(id); });
        });
    };
    auto& main = platform::MainQueue::shared();
    // On the main thread the copy happens at once, so the clipboard is set when this function
    // returns. From another thread it is only posted and may happen later.
    if (main.isMainThread())
        copy();
    else
        main.post(std::move(copy));
}

std::string YVFinderMenuAction::shareLinkTypeStringValueWithType(int type)
{
    switch (type) {
    case kLinkTypeOffice:
        return "O";
    case kLinkTypeAll:
        return "A";
    // linkTypeFor yields only 0 or 2, so links made by createShareLink do not reach this case.
    default:
        return "P";
    }
}

bool YVFinderMenuAction::waitForQueuedActions(std::chrono::milliseconds bound)
{
    // An empty job runs behind those queued before it, so its end means that they have run. A
    // question still unanswered has queued nothing yet and is not waited for.
    return actionQueue().sync([] {}, bound);
}

void YVFinderMenuAction::install()
{
    // The bridge must be in place before this call. If it is of another type, the cast gives null
    // and the menu stays without handlers, with just a log line.
    auto* bridge = dynamic_cast<YVFinderSyncChannelBridge*>(&YVFinderSyncBridge::shareBridge());
    if (!bridge) {
        YVLogInfo(YVLogCategorySyncControl, "no Finder channel bridge: the context menu is not served");
        return;
    }
    // Neither handler captures anything, so the bridge can keep them for as long as it likes.
    bridge->setMenuHandlers(
        [](const std::string& pathsText) { return YVFinderMenuShow::needShowMenu(pathsText); },
        [](const std::vector<std::string>& paths, int action) { doMenuActionWithPaths(paths, action); });
}
