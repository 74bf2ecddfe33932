/*
 * Turns the JSON text of selected paths into context-menu items and then into JSON text for the
 * reply. A selection of one path is decided from its node's place on the merged tree, while
 * several paths are reduced to what they have in common. Either route ends in a flat list of
 * action codes, each with an optional status, which gets localized titles only at the end. Within
 * one build the share-link step has to come before the link-history step, because it resets and
 * refills the history map that the latter reads. The viewer list, the busy source and the history
 * map are process-wide, each behind its own mutex. Share-link answers are kept on the tree nodes
 * instead.
 */
#include "app/finder/menu/YVFinderMenuShow.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathFacts.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVPermissionHelper.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVDocumentViewer.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkError.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileMemberShare.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/LocalizedStrings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace {

using Node = std::shared_ptr<YVMergeBase>;
using Item = YVFinderMenuShow::Item;
using Items = YVFinderMenuShow::Items;

// These values go out unchanged as the action of each item, so renumbering one changes what the
// receiver is told. The numbering has gaps at 6 and 15. Every value needs an entry in titleKeys().
enum MenuAction : int {
    kFillStore = 0,
    kFillFree = 1,
    kLockInfo = 2,
    kLock = 3,
    kSendMail = 4,
    kPermissionManage = 5,
    kAuthSetting = 7,
    kSeeMembers = 8,
    kRemoveShare = 9,
    kCancelShare = 10,
    kManageShareMembers = 11,
    kShare = 12,
    kRestoreVersion = 13,
    kDocView = 14,
    kLinkManage = 16,
    kLinkShare = 17,
    kLinkHistory = 18,
    kFillStoreChecked = 19,
    kResynchronize = 20,
    kFileHistory = 21,
};

// Base statuses that keep-local and keep-online items know.
constexpr std::uint16_t kStatusCloud = 4;
// These are compared with the low 16 bits of a node's icon state and are also sent as an item's
// currentStatus. They are compared as whole values, not tested as bit flags.
constexpr std::uint16_t kStatusSynced = 2;
constexpr std::uint16_t kStatusLocal = 1;
// Compared with a folder's fileSyncState() when the folder is not on the server; a match can still
// earn it the resynchronize item.
constexpr std::int64_t kSyncStateFailed = 2;

// Looked up with at(), which throws for a missing key, so a new action without a title here would
// break the description of every menu that holds it. The two store actions share one title and
// differ only in their code.
const std::map<int, const char*>& titleKeys()
{
    static const std::map<int, const char*> keys{
        {kFillStore, "fill store"},
        {kFillFree, "fill free"},
        {kLockInfo, "file lock info"},
        {kLock, "file lock"},
        {kSendMail, "finder_menu_sendmail"},
        {kPermissionManage, "finder_menu_permissionmanage"},
        {kAuthSetting, "finder_menu_authsett"},
        {kSeeMembers, "finder_menu_seemembers"},
        {kRemoveShare, "finder_menu_removeshare"},
        {kCancelShare, "finder_menu_cancelshare"},
        {kManageShareMembers, "finder_menu_managesharemembers"},
        {kShare, "finder_menu_share"},
        {kRestoreVersion, "finder_menu_restorever"},
        {kDocView, "finder_menu_docview"},
        {kLinkManage, "finder_menu_link_manage"},
        {kLinkShare, "finder_menu_link_share"},
        {kLinkHistory, "finder_menu_link_history"},
        {kFillStoreChecked, "fill store"},
        {kResynchronize, "finder_menu_resynchronize"},
        {kFileHistory, "exp.action.history"},
    };
    return keys;
}

// Guards the pointer, not the strings. The vector behind it is const and is replaced rather than
// edited, so a reader that has copied the pointer can search without the lock.
std::mutex viewerMutex;
std::shared_ptr<const std::vector<std::string>> viewerList;

// Guards the installed callback only while it is being copied or replaced.
std::mutex busyMutex;
std::function<bool()> busySource;

// Touched only on the bridge's menu queue (and the action that clears an entry), under its lock anyway.
std::mutex historyMutex;
// Hands out a reference to the shared map, so the caller must hold historyMutex for as long as it
// uses the result.
std::map<std::string, bool>& linkHistory()
{
    static std::map<std::string, bool> map;
    return map;
}

// Callers treat a null result as a path that the tree does not hold.
Node nodeOf(const std::string& path)
{
    return YVTreeNodeManger::getTreeNodeWithPath(path);
}

bool onServer(const Node& node)
{
    return node && node->isExist(YVExistPosition::Server);
}

// A missing node counts as "not a file", so one negated test turns away both folders and unknown
// paths.
bool isFileNode(const Node& node)
{
    return node && !node->isDir();
}

// Gives 0 for a null node and for a folder, because the cast then yields null. Zero therefore
// means no virus mark on a file, or no file at all.
std::int64_t virusTypeOf(const Node& node)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    return file ? file->virusType() : 0;
}

bool isLocked(const Node& node)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    return file && file->isLocked();
}

// Needs a non-null node. The mask drops everything above the low 16 bits: a state of 0x10002 gives
// 2, which equals kStatusSynced.
std::uint16_t baseStatus(const Node& node)
{
    return static_cast<std::uint16_t>(node->getFinderIconState() & 0xFFFF);
}

bool syncBusy()
{
    std::function<bool()> source;
    {
        // The callback is copied under the lock and called after it is released, so a slow source,
        // or one that calls setSyncBusySource, does not block on this mutex.
        std::lock_guard lock(busyMutex);
        source = busySource;
    }
    return source ? source() : YVCoreSyncController::sharedInstance().isExistSyncTask();
}

// Item 20 is offered only when nothing runs and the node waits for nothing.
bool mayResynchronize(const Node& node)
{
    return !syncBusy() && !node->isAddIntoQueue();
}

// No node, no share property and no member share all come back as the same empty result, so
// callers need a single test.
std::optional<YVFileMemberShare> memberShareOf(const Node& node)
{
    if (!node)
        return std::nullopt;
    const auto property = node->sharePropery();
    return property ? property->memberShare() : std::nullopt;
}

bool hasLinkShare(const Node& node)
{
    const auto property = node ? node->sharePropery() : nullptr;
    return property && property->linkShare().has_value();
}

std::optional<std::string> groupIdOf(const Node& node)
{
    const auto extension = node ? node->extension() : nullptr;
    // An empty group id is treated like a missing one; otherwise findSettingsNode would stop at a
    // node whose id is of no use to the server.
    if (!extension || !extension->groupId() || extension->groupId()->empty())
        return std::nullopt;
    return extension->groupId();
}

std::string rootPath()
{
    return YVTreeNodeManger::shareManager().rootPath();
}

// The path below a root folder of the sync root, starting with "/"; empty when outside it.
std::string truePath(const std::string& path, std::string_view rootFolderName)
{
    const std::string prefix = rootPath() + "/" + std::string(rootFolderName);
    if (path == prefix)
        return "/";
    // The added slash keeps a sibling with a longer name out: with the prefix "/r/A", the path
    // "/r/AB/x" does not match. For "/r/A/B" the cut at prefix.size() keeps the slash and gives
    // "/B".
    if (!path.starts_with(prefix + "/"))
        return {};
    return path.substr(prefix.size());
}

// Components with "/" as the first: "/" has one, "/A" two, "/A/B" three.
std::size_t componentCount(const std::string& truePathText)
{
    if (truePathText.empty())
        return 0;
    std::size_t count = 1;
    std::size_t start = 0;
    // Only non-empty stretches between slashes are counted, so doubled and trailing slashes change
    // nothing: "/A//B/" counts the leading "/", "A" and "B" and gives 3.
    while (start < truePathText.size()) {
        const auto end = truePathText.find('/', start);
        const auto stop = end == std::string::npos ? truePathText.size() : end;
        if (stop > start)
            ++count;
        start = stop + 1;
    }
    return count;
}

// The second component of a true path ("A" of "/A/B").
std::string secondComponent(const std::string& truePathText)
{
    const auto start = truePathText.find_first_not_of('/');
    // Reached for "/" and for an empty text, neither of which has a name to return.
    if (start == std::string::npos)
        return {};
    const auto end = truePathText.find('/', start);
    return truePathText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The permission id is text, and only a number of at least 1 counts as permitted. A missing id,
// "0", or text that stoll rejects or finds out of range all give false, so the exception never
// reaches the menu build.
bool isPermitted(const std::optional<YVFileMemberShare>& share)
{
    if (!share || !share->permissionId())
        return false;
    try {
        return std::stoll(*share->permissionId()) >= 1;
    } catch (const std::exception&) {
        return false;
    }
}

void append(Items& items, const Items& more)
{
    items.insert(items.end(), more.begin(), more.end());
}

bool maySendMail()
{
    return YVUserInfo::singleUserInfo().isSupportSendMail();
}

// Gives the lock item first and then the restore item. Restoring is withheld when the parent's
// member share has ownership "R", and in personal space also when the user's settings lack version
// restore. A parent without a member share does not block it.
Items fileMenuHandleName(const std::string& path)
{
    Items items = YVFinderMenuShow::lockMenuWithPath(path);
    const Node node = nodeOf(path);
    if (!isFileNode(node))
        return {};
    const auto parent = node->parent();
    const auto parentShare = memberShareOf(parent);
    const bool parentReadOnly = parentShare && parentShare->ownership() == std::optional<std::string>("R");
    const bool personal = node->syncType() == YVSyncTarget::Personal;
    if (!parentReadOnly && (!personal || YVUserInfo::singleUserInfo().isSupportVerBack()))
        items.push_back({kRestoreVersion, std::nullopt});
    return items;
}

// Shared by the personal, shared, group and public menus, so the order of pushes here is the order
// in which file items appear in each of them.
Items filePublicMenu(const std::string& path, bool addShareLinkMenu)
{
    Items items;
    if (addShareLinkMenu)
        append(items, YVFinderMenuShow::shareLinkMenu(path));
    if (maySendMail())
        items.push_back({kSendMail, std::nullopt});
    append(items, fileMenuHandleName(path));
    // Reads the entry that shareLinkMenu above may just have written; placed earlier, it would see
    // the state left by the previous build.
    if (addShareLinkMenu)
        append(items, YVFinderMenuShow::linkHistoryMenu(path));
    if (YVFinderMenuShow::isDocumentViewerFile(path))
        items.push_back({kDocView, std::nullopt});
    return items;
}

void publicOrGroupFile(const std::string& path, const Node& node, Items& items, bool addShareMenu)
{
    const Node parent = node->parent();
    const auto parentShare = memberShareOf(parent);
    // The full file menu is given when the permission test on the parent is negative, or when the
    // parent's own share has ownership "W". A parent that fails the test and has no member share
    // falls through to the short list below.
    if (!YVCommonTool::selfOrparentRootFolderIsSetPermission(parent) ||
        (parentShare && parentShare->ownership() == std::optional<std::string>("W"))) {
        append(items, filePublicMenu(path, addShareMenu));
        return;
    }
    if (maySendMail())
        items.push_back({kSendMail, std::nullopt});
    // In the short list a locked file can still show who holds it, but the lock, restore and link
    // items are left out.
    if (isLocked(node))
        items.push_back({kLockInfo, std::nullopt});
    if (YVFinderMenuShow::isDocumentViewerFile(path))
        items.push_back({kDocView, std::nullopt});
}

// Permission items of a group or shared-drive folder by the user's identity (0 manager, else member).
void permissionItems(const Node& node, std::int64_t identity, Items& items)
{
    // The share is read from the node itself, while the identity is supplied by the caller, which
    // may have taken it from a different node.
    const auto share = memberShareOf(node);
    const bool permitted = isPermitted(share);
    if (identity != 0) {
        if (permitted)
            items.push_back({kSeeMembers, std::nullopt});
        return;
    }
    // Evaluation order matters: permitted is true only when share has a value, so share->isRoot()
    // is reached only then. A manager always gets exactly one of the two items, and the management
    // one needs a permitted share that is also a root.
    items.push_back({permitted && share->isRoot() ? kPermissionManage : kAuthSetting, std::nullopt});
}

Items personFolderTargetMenu(const std::string& path, const Node& node)
{
    Items items;
    if (node->isDir()) {
        if (mayResynchronize(node))
            items.push_back({kResynchronize, std::nullopt});
        append(items, YVFinderMenuShow::shareLinkMenu(path));
        const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node);
        // The owner of a shared root manages or cancels that share. Other folders are offered a
        // new share only when the path is not already below a shared root, so shares are not
        // nested from this menu.
        if (folder && folder->isMySharedRootFolder()) {
            items.push_back({kManageShareMembers, std::nullopt});
            items.push_back({kCancelShare, std::nullopt});
        } else if (!YVCommonTool::parentRootFolderIsShareWithPath(path)) {
            items.push_back({kShare, std::nullopt});
        }
        // Must follow the shareLinkMenu call above, which decides whether this path has a history
        // entry.
        append(items, YVFinderMenuShow::linkHistoryMenu(path));
    } else {
        append(items, filePublicMenu(path, true));
    }
    items.push_back({kFileHistory, std::nullopt});
    return items;
}

Items sharedFolderTargetMenu(const std::string& path, const Node& node)
{
    Items items;
    if (node->isDir()) {
        if (mayResynchronize(node))
            items.push_back({kResynchronize, std::nullopt});
        // A count of 2 means a folder directly below the shared root, such as "/A". It gets the
        // remove item and no link items; "/A/B" counts 3 and gets the link items instead.
        if (componentCount(truePath(path, YVSharedFolderName)) == 2) {
            items.push_back({kRemoveShare, std::nullopt});
        } else {
            append(items, YVFinderMenuShow::shareLinkMenu(path));
            append(items, YVFinderMenuShow::linkHistoryMenu(path));
        }
    } else {
        append(items, filePublicMenu(path, true));
    }
    items.push_back({kFileHistory, std::nullopt});
    return items;
}

Items groupFolderTargetMenu(const std::string& path, const Node& node)
{
    Items items;
    const std::string inside = truePath(path, YVGroupFolderName);
    const std::size_t components = componentCount(inside);
    // Rebuilds the path of the group's top folder from the item's own path. For an item at
    // "/G/x/y" below the group root this is the folder "G", whose extension supplies the external
    // flag, the identity and the group id for everything beneath it.
    const std::string groupFolderPath =
        rootPath() + "/" + std::string(YVGroupFolderName) + "/" + secondComponent(inside);
    const Node groupNode = nodeOf(groupFolderPath);
    const auto groupExtension = groupNode ? groupNode->extension() : nullptr;
    const bool external = groupExtension && groupExtension->isExternalGroup();
    if (node->isDir()) {
        // A group's top folder, or any folder of an external group, gets just these two items when
        // it may be resynchronized.
        if ((components == 2 || external) && mayResynchronize(node))
            return {{kResynchronize, std::nullopt}, {kFileHistory, std::nullopt}};
        if (mayResynchronize(node))
            items.push_back({kResynchronize, std::nullopt});
        // Link items start one level below the group's top folder: "/G" counts 2 and is skipped,
        // "/G/x" counts 3.
        if (components >= 3)
            append(items, YVFinderMenuShow::shareLinkMenu(path));
        const auto groupId = groupIdOf(groupNode);
        // Message-room groups get no permission items. Without an extension the identity falls
        // back to 2, which permissionItems treats as a member, so missing data never offers the
        // manager's items.
        if (!groupId || !YVCommonData::sharedInstance().getIsMessageRoomWithGroupId(*groupId))
            permissionItems(node, groupExtension ? groupExtension->indentity() : 2, items);
        append(items, YVFinderMenuShow::linkHistoryMenu(path));
    } else {
        // Files of an external group go through without link sharing or link history.
        publicOrGroupFile(path, node, items, !external);
    }
    items.push_back({kFileHistory, std::nullopt});
    return items;
}

Items pulicFolderTargetMenu(const std::string& path, const Node& node)
{
    const std::size_t components = componentCount(truePath(path, YVPublicFolderName));
    // A count of 2 is a shared drive itself, or a file lying beside the drives. Such a file, or a
    // drive that cannot be resynchronized now, gets no items from here.
    if (components == 2) {
        if (node->isDir() && mayResynchronize(node))
            return {{kResynchronize, std::nullopt}, {kFileHistory, std::nullopt}};
        return {};
    }
    // Covers the public root, which counts 1, and a path outside it, which truePath turns into an
    // empty text that counts 0.
    if (components < 2)
        return {};
    Items items;
    if (node->isDir()) {
        if (mayResynchronize(node))
            items.push_back({kResynchronize, std::nullopt});
        append(items, YVFinderMenuShow::shareLinkMenu(path));
        const auto share = memberShareOf(node);
        // Role "M" is passed on as identity 0, the manager case. Any other role, or none, can at
        // most see the members.
        if (YVCommonTool::userRoleForPublicFolderNode(node) == std::optional<std::string>("M"))
            permissionItems(node, 0, items);
        else if (isPermitted(share))
            items.push_back({kSeeMembers, std::nullopt});
        append(items, YVFinderMenuShow::linkHistoryMenu(path));
    } else {
        publicOrGroupFile(path, node, items, true);
    }
    items.push_back({kFileHistory, std::nullopt});
    return items;
}

Items rootKindItems(const std::string& path, const Node& node)
{
    // Only three kinds are named; every other sync type is handled as personal. The node must not
    // be null.
    switch (node->syncType()) {
    case YVSyncTarget::Share:
        return sharedFolderTargetMenu(path, node);
    case YVSyncTarget::Group:
        return groupFolderTargetMenu(path, node);
    case YVSyncTarget::Public:
        return pulicFolderTargetMenu(path, node);
    default:
        return personFolderTargetMenu(path, node);
    }
}

bool isRootFolderOrRoot(const Node& node)
{
    if (node->isRoot())
        return true;
    // A node without a parent that is not itself the root gives false.
    const auto parent = node->parent();
    return parent && parent->isRoot();
}

// The node whose settings decide share links for a path, and the group id it carries.
struct SettingsNode
{
    Node node;
    std::optional<std::string> groupId;
};

std::optional<SettingsNode> findSettingsNode(std::string path)
{
    std::optional<SettingsNode> found;
    // Climbs from the item towards the root. The first node with a group id wins; failing that,
    // the node directly below the shared or My Drive folder is taken. For "B" in "A" in My Drive,
    // "B" has neither, so the path is shortened and "A" is returned. The path is taken by value
    // because the loop shortens it.
    while (componentCount(path) >= 2) {
        const Node node = nodeOf(path);
        // One missing or local-only step on the way up ends the search with nothing, and
        // shareLinkMenu then offers no link item.
        if (!onServer(node))
            return std::nullopt;
        if (auto groupId = groupIdOf(node))
            return SettingsNode{node, std::move(groupId)};
        const auto parent = node->parent();
        if (parent && (parent->name() == YVSharedFolderName || parent->name() == YVMyDriveFolderName) &&
            parent->parent() && parent->parent()->isRoot())
            return SettingsNode{node, std::nullopt};
        found = SettingsNode{node, std::nullopt};
        path = YVPathFacts::parent(path);
    }
    return found;
}

// Accepts the several forms a flag may take in the answer: a boolean, any non-zero number, or
// exactly "Y", "true" or "1". Other strings such as "y", null, and nested values count as off.
bool flagOf(const nlohmann::json& settings, const char* key)
{
    // On a JSON value that is not an object, find returns end(), so such settings read as all
    // flags off instead of throwing.
    const auto member = settings.find(key);
    if (member == settings.end())
        return false;
    if (member->is_boolean())
        return member->get<bool>();
    if (member->is_number())
        return member->get<double>() != 0;
    if (member->is_string())
        return *member == "Y" || *member == "true" || *member == "1";
    return false;
}

// The key names are parameters because group answers and personal or shared answers spell the same
// flags differently.
bool showTest(const nlohmann::json& settings, const char* share, const char* office, const char* password,
              const char* security)
{
    return YVFinderMenuShow::shouldShowShareLinkMenu(flagOf(settings, share), flagOf(settings, office),
                                                     flagOf(settings, password), flagOf(settings, security));
}

// Personal and shared items: the settings node's and the item node's cached answers, else the server's.
// A fetch that got no answer caches nothing, so a passing network fault does not hide the item.
std::optional<bool> personalOrSharedShown(const Node& node, const Node& settingsNode, bool shared)
{
    // The stored answer is used only if the item node's useOfficeLink() also tests true; otherwise
    // the server is asked, even when the settings node already holds an answer.
    if (settingsNode->isShowShareLinkMenu() && node->useOfficeLink())
        return *settingsNode->isShowShareLinkMenu() != 0;
    std::optional<nlohmann::json> settings;
    if (shared) {
        const auto answer = YVServerDataModel::loadSharedShareLinkConfig(node->resourceKey(), node->getRelativePath());
        // Leaves before anything is written to the nodes, so the next menu asks again.
        if (!answer || !answer->is_object() || !answer->contains("linkConfig"))
            return std::nullopt;
        settings = answer->at("linkConfig");
    } else {
        settings = YVServerDataModel::loadPersonalShareLinkConfig(node->resourceKey());
        if (!settings || !settings->is_object()) {
            YVLogWarn(YVLogCategorySyncControl, "share-link settings not read; asked again at the next menu");
            return std::nullopt;
        }
    }
    const bool shown = showTest(*settings, "useShareLink", "useOfficeLink", "usePasswordLink", "useSecurityLink");
    // The office flag is kept on the item node and the overall result on the settings node, which
    // other items below it look up as well. Both are written only after a usable answer.
    node->setUseOfficeLink(flagOf(*settings, "useOfficeLink") ? 1 : 0);
    settingsNode->setIsShowShareLinkMenu(shown ? 1 : 0);
    return shown;
}

} // namespace

// Entries are upper case and without a dot because isDocumentViewerFile compares them with an
// upper-cased suffix.
const std::vector<std::string>& YVFinderMenuShow::fallbackDocumentViewerList()
{
    // The groupware suite's own word-processor, presentation and spreadsheet formats close the list.
    static const std::vector<std::string> list{"PDF", "HWP",  "DOC", "DOCX", "PPT", "PPTX",
                                               "XLS", "XLSX", "YVW", "YVP",  "YVS"};
    return list;
}

// The selection text is put into the reply unchanged. No applicable item gives no text at all,
// rather than a description with an empty list.
std::optional<std::string> YVFinderMenuShow::needShowMenu(const std::string& pathsText)
{
    const auto items = menuItems(pathsText);
    if (!items)
        return std::nullopt;
    const nlohmann::json description = menuDescription(pathsText, *items);
    return FinderSyncTool::stringWithJsonObj(&description);
}

std::optional<YVFinderMenuShow::Items> YVFinderMenuShow::menuItems(const std::string& pathsText)
{
    const auto parsed = FinderSyncTool::objWithJsonString(pathsText);
    if (!parsed || !parsed->is_array() || parsed->empty())
        return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& each : *parsed) {
        // A single entry that is not a string rejects the whole selection, so a menu is never
        // built for only part of it.
        if (!each.is_string())
            return std::nullopt;
        paths.push_back(each.get<std::string>());
    }
    if (paths.size() == 1)
        return loadMenuItemsWithPath(paths.front());
    return loadMenuItemsWithPaths(paths);
}

nlohmann::json YVFinderMenuShow::menuDescription(const std::string& pathsText, const Items& items)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Item& item : items) {
        // The braces hold pairs that start with a string, which nlohmann::json turns into an
        // object, not an array.
        nlohmann::json entry{
            {finder_channel::kMenuItemActionKey, item.action},
            {finder_channel::kMenuItemNameKey, platform::LocalizedStrings::text(titleKeys().at(item.action))}};
        // Without a status the key is left out entirely rather than sent as null.
        if (item.currentStatus)
            entry[finder_channel::kMenuItemCurrentStatusKey] = *item.currentStatus;
        list.push_back(std::move(entry));
    }
    return {{finder_channel::kFinderPathKey, pathsText}, {finder_channel::kMenuItemInfoKey, std::move(list)}};
}

std::optional<YVFinderMenuShow::Items> YVFinderMenuShow::loadMenuItemsWithPath(const std::string& path)
{
    const Node node = nodeOf(path);
    if (!node)
        return std::nullopt;
    Items items;
    const auto parent = node->parent();
    // The My Drive folder itself is recognised by its name plus its place directly under the root,
    // so a folder of the same name deeper down takes the ordinary route. It is tested first,
    // whether or not it is on the server.
    if (node->isDir() && node->name() == YVMyDriveFolderName && parent && parent->isRoot()) {
        items.push_back({kFileHistory, std::nullopt});
    } else if (onServer(node)) {
        // A file with a virus mark gets no menu. One that is merely forbidden by name has virus
        // type 0 and keeps the history item alone.
        if (!node->isDir() && isVirusFileOrForbiddenFile(node, path)) {
            if (virusTypeOf(node) != 0)
                return std::nullopt;
            items.push_back({kFileHistory, std::nullopt});
        } else {
            items = rootKindItems(path, node);
            append(items, addFileStoreAndFreeMenu(path));
        }
    } else if (node->isDir() && node->fileSyncState() == kSyncStateFailed && mayResynchronize(node)) {
        // A folder that exists only locally gets this one item, and only after a failed sync; any
        // other item that is not on the server gets no menu.
        items.push_back({kResynchronize, std::nullopt});
    }
    if (items.empty())
        return std::nullopt;
    return items;
}

// Sorts the selection by what is on disk first. Folders alone get only the store and free items;
// files, a mixture, or paths not found on disk go through the file branch, where lock and mail
// items can be added.
std::optional<YVFinderMenuShow::Items> YVFinderMenuShow::loadMenuItemsWithPaths(const std::vector<std::string>& paths)
{
    bool existingFolder = false;
    bool existingFile = false;
    for (const std::string& path : paths) {
        // The error_code form keeps status() from throwing for an unreadable path; such a path
        // counts as neither file nor folder.
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (!error && std::filesystem::exists(status))
            (std::filesystem::is_directory(status) ? existingFolder : existingFile) = true;
        if (existingFolder && existingFile)
            break;
    }
    Items items;
    if (existingFolder && !existingFile) {
        items = addFileStoreAndFreeMenuWithPaths(paths);
    } else {
        std::vector<std::string> remaining;
        bool clean = false;
        for (const std::string& path : paths) {
            const Node node = nodeOf(path);
            if (onServer(node))
                remaining.push_back(path);
            // One acceptable path is enough to set this. A path without a node is judged by its
            // name alone, since virusTypeOf gives 0 for null.
            if (!(node && node->isDir()) && !isVirusFileOrForbiddenFile(node, path))
                clean = true;
        }
        // Ends with no menu when nothing selected is on the server, or when the selection consists
        // only of folders and blocked files.
        if (remaining.empty() || !clean)
            return std::nullopt;
        // From here on only the paths that are on the server count. A folder among them makes the
        // lock item disappear, while the mail item is unaffected.
        items = lockMenuWithPaths(remaining);
        if (maySendMail())
            items.push_back({kSendMail, std::nullopt});
        append(items, addFileStoreAndFreeMenuWithPaths(remaining));
    }
    if (items.empty())
        return std::nullopt;
    return items;
}

YVFinderMenuShow::Items YVFinderMenuShow::lockMenuWithPath(const std::string& path)
{
    const Node node = nodeOf(path);
    if (!isFileNode(node))
        return {};
    // Tested before the read-only check, so the lock's details stay available on a file the user
    // cannot change.
    if (isLocked(node))
        return {{kLockInfo, std::nullopt}};
    if (YVPermissionHelper::pathNodeIsReadOnly(path))
        return {};
    return {{kLock, std::nullopt}};
}

YVFinderMenuShow::Items YVFinderMenuShow::lockMenuWithPaths(const std::vector<std::string>& paths)
{
    // Both flags start true and each file clears one of them. With one locked and one unlocked
    // file both end false and no item is given. The list must not be empty, since allLocked would
    // then still be true; loadMenuItemsWithPaths has already turned that case away.
    bool allLocked = true;
    bool noneLocked = true;
    bool anyReadOnlyOrVirus = false;
    for (const std::string& path : paths) {
        const Node node = nodeOf(path);
        if (!isFileNode(node))
            return {};
        (isLocked(node) ? noneLocked : allLocked) = false;
        // Blocks only the lock item: a selection that is locked throughout still gets its lock
        // details.
        if (YVPermissionHelper::pathNodeIsReadOnly(path) || virusTypeOf(node) != 0)
            anyReadOnlyOrVirus = true;
    }
    if (allLocked)
        return {{kLockInfo, std::nullopt}};
    if (noneLocked && !anyReadOnlyOrVirus)
        return {{kLock, std::nullopt}};
    return {};
}

YVFinderMenuShow::Items YVFinderMenuShow::addFileStoreAndFreeMenu(const std::string& path)
{
    const Node node = nodeOf(path);
    if (!node)
        return {};
    switch (baseStatus(node)) {
    case kStatusCloud:
        return {{kFillStore, kStatusCloud}};
    case kStatusSynced:
        return {{kFillStore, kStatusSynced}, {kFillFree, kStatusSynced}};
    case kStatusLocal:
        // A local folder's free item carries no status, whereas a local file's carries 1. The
        // store item carries the status in both cases.
        if (YVPathFacts::isDirectory(path))
            return {{kFillFree, std::nullopt}, {kFillStoreChecked, kStatusLocal}};
        return {{kFillFree, kStatusLocal}, {kFillStoreChecked, kStatusLocal}};
    default:
        return {};
    }
}

YVFinderMenuShow::Items YVFinderMenuShow::addFileStoreAndFreeMenuWithPaths(const std::vector<std::string>& paths)
{
    std::optional<std::uint16_t> common;
    bool mixed = false;
    for (const std::string& path : paths) {
        const Node node = nodeOf(path);
        // One unsuitable path empties the result for the whole selection, so these items are never
        // offered for just a part of it.
        if (!node || isRootFolderOrRoot(node))
            return {};
        // A group's top folder, which counts 2 below the group root, can be neither stored nor
        // freed as part of a multiple selection.
        if (node->isDir() && YVCommonTool::judgeTypeFolder(path, rootPath()) == YVSyncTarget::Group &&
            componentCount(truePath(path, YVGroupFolderName)) == 2)
            return {};
        const std::uint16_t status = baseStatus(node);
        if (status != kStatusCloud && status != kStatusSynced && status != kStatusLocal)
            return {};
        // Comparing with the previous path is enough, since a list with differing values has two
        // differing neighbours. For 2, 1, 1 the second path sets mixed, and nothing resets it.
        if (common && *common != status)
            mixed = true;
        common = status;
    }
    if (!common)
        return {};
    // Both items are offered without a status because no single value holds for all the paths.
    if (mixed)
        return {{kFillFree, std::nullopt}, {kFillStore, std::nullopt}};
    switch (*common) {
    case kStatusCloud:
        return {{kFillStore, kStatusCloud}};
    case kStatusLocal:
        return {{kFillFree, kStatusLocal}, {kFillStoreChecked, kStatusLocal}};
    // Only the synced status can arrive here, as the loop let through just three values and the
    // other two are handled above.
    default:
        return {{kFillFree, kStatusSynced}, {kFillStore, kStatusSynced}};
    }
}

YVFinderMenuShow::Items YVFinderMenuShow::shareLinkMenu(const std::string& path)
{
    // Drops the entry of an earlier build before any early return, so the history item appears
    // only if this build finds a link share again.
    clearCacheLinkHistory(path);
    const Node node = nodeOf(path);
    if (!node || YVPermissionHelper::pathNodeIsReadOnly(path))
        return {};
    const YVSyncTarget kind = YVCommonTool::judgeTypeFolder(path, rootPath());
    const auto settings = findSettingsNode(path);
    if (!settings)
        return {};
    const Node& settingsNode = settings->node;
    // An answer not yet stored counts as hidden; the cases below replace it when they learn more.
    bool shown = settingsNode->isShowShareLinkMenu().value_or(0) != 0;
    bool uses = true;
    switch (kind) {
    case YVSyncTarget::Group:
    case YVSyncTarget::Public:
        // Without a group id there is nothing to ask the server about, so the value stored on the
        // settings node stands and uses stays true.
        if (!settings->groupId)
            break;
        // This switch is stored together with the shown value read above, so finding it means both
        // come from an earlier answer and no request is needed.
        if (const auto cached = settingsNode->specialSwitchForGroupFolder()) {
            uses = *cached != 0;
            break;
        } else {
            const auto answer = YVServerDataModel::loadGroupShareLinkConfig(*settings->groupId, node->getRelativePath(),
                                                                            kind == YVSyncTarget::Group);
            // Nothing has been stored yet, so the item is missing from this menu only and the next
            // one asks again.
            if (!answer || !answer->is_object())
                return {};
            shown = showTest(*answer, "isShareLinkAvailable", "isOfficeLinkAvailable", "isPasswordLinkAvailable",
                             "isSecurityLinkAvailable");
            const auto useLink = answer->find("useLink");
            // Stricter than flagOf: only the string "Y" turns link use on, and a boolean true or a
            // missing key leaves it off.
            uses = useLink != answer->end() && useLink->is_string() && *useLink == "Y";
            settingsNode->setIsOfficeLinkAvailable(flagOf(*answer, "isOfficeLinkAvailable") ? 1 : 0);
            settingsNode->setIsShowShareLinkMenu(shown ? 1 : 0);
            settingsNode->setSpecialSwitchForGroupFolder(uses ? 1 : 0);
        }
        break;
    case YVSyncTarget::Personal:
    case YVSyncTarget::Share: {
        const auto answer = personalOrSharedShown(node, settingsNode, kind == YVSyncTarget::Share);
        if (!answer)
            return {};
        shown = *answer;
        break;
    }
    default:
        break;
    }
    if (!shown || !uses)
        return {};
    if (hasLinkShare(node)) {
        // Marks the path so that the linkHistoryMenu call later in the same build adds its item.
        // An item without a link share leaves no mark.
        cacheLinkHisory(true, path);
        return {{kLinkManage, std::nullopt}};
    }
    return {{kLinkShare, std::nullopt}};
}

YVFinderMenuShow::Items YVFinderMenuShow::linkHistoryMenu(const std::string& path)
{
    std::lock_guard lock(historyMutex);
    // Uses find, not the index operator, which would insert an entry for each path asked about.
    const auto entry = linkHistory().find(path);
    if (entry == linkHistory().end() || !entry->second)
        return {};
    return {{kLinkHistory, std::nullopt}};
}

bool YVFinderMenuShow::shouldShowShareLinkMenu(bool useShareLink, bool useOfficeLink, bool usePasswordLink, bool)
{
    return useShareLink || useOfficeLink || usePasswordLink;
}

// Accepts a null node, in which case only the file name decides. It does not tell which test
// matched; loadMenuItemsWithPath checks the virus type again to find out.
bool YVFinderMenuShow::isVirusFileOrForbiddenFile(const std::shared_ptr<YVMergeBase>& node, const std::string& path)
{
    if (virusTypeOf(node) != 0)
        return true;
    return YVCommonTool::isFileForbidByServer(YVPathText::lastPathComponent(path));
}

void YVFinderMenuShow::loadDocumentViewerConfig()
{
    // Until one of the two callbacks runs, the list already installed stays in use. A failed load
    // replaces even a list that an earlier load had fetched.
    YVNetwork::documentViewerListWithSuccess(
        [](const YVDocumentViewer& viewer) { setDocumentViewerList(viewer.items()); },
        [](const YVNetworkError&) {
            YVLogWarn(YVLogCategorySyncControl, "document-viewer list not read; the built-in list is used");
            setDocumentViewerList(fallbackDocumentViewerList());
        });
}

void YVFinderMenuShow::setDocumentViewerList(std::optional<std::vector<std::string>> list)
{
    // The new list is built before the lock is taken, so readers wait only for the pointer to be
    // exchanged. An absent list becomes a null pointer.
    auto made = list ? std::make_shared<const std::vector<std::string>>(std::move(*list)) : nullptr;
    std::lock_guard lock(viewerMutex);
    viewerList = std::move(made);
}

bool YVFinderMenuShow::isDocumentViewerFile(const std::string& path)
{
    std::shared_ptr<const std::vector<std::string>> list;
    {
        // Copying the pointer keeps this list alive for the search below even if another thread
        // installs a new one meanwhile.
        std::lock_guard lock(viewerMutex);
        list = viewerList;
    }
    // Before the first list is installed no file gets the viewer item; the built-in list is not
    // consulted here.
    if (!list)
        return false;
    std::string extension = YVPathFacts::getSuffixName(path);
    // Makes the match ignore case, so a suffix "docx" finds "DOCX". The parameter is unsigned char
    // because toupper is undefined for negative values, which bytes of non-ASCII names can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::find(list->begin(), list->end(), extension) != list->end();
}

// Overwrites any earlier value for the path. Storing false has the same effect on the menu as
// having no entry.
void YVFinderMenuShow::cacheLinkHisory(bool value, const std::string& path)
{
    if (path.empty())
        return;
    std::lock_guard lock(historyMutex);
    linkHistory()[path] = value;
}

void YVFinderMenuShow::clearCacheLinkHistory(const std::string& path)
{
    std::lock_guard lock(historyMutex);
    linkHistory().erase(path);
}

void YVFinderMenuShow::setSyncBusySource(std::function<bool()> source)
{
    std::lock_guard lock(busyMutex);
    // A syncBusy call that has already copied the earlier source finishes with that one; the next
    // call sees the new one.
    busySource = std::move(source);
}
