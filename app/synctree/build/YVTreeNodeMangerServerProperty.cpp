// The server properties of nodes: share property, node extension, role, permission record, read-only
// state, the date of a record, the key of a selected item's configuration row, the failed-items test
// and the last-synced row of a key; and the helpers the server loaders share.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"
#include "app/synctree/build/YVTreeNodeMangerSettings.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace {

// A path component that stands between a single file's parent and its name;
// checkAndUpdateSyncConfig() puts it there before it compares the path with the rows' server
// paths.
constexpr const char* kPropertyNotInFolderFiles = "<not in folder's files>";

using namespace YVServerValue;
using serverload::kSharedFolderName;

// The share record a listed item takes. The items of a folder mostly carry the same share facts as the folder
// and as the last listing gave them: the record the node or its folder already holds is taken then, so a
// listing of many files keeps one record where it would keep one a file.
std::shared_ptr<const YVFileSharedProperty> sameOrNewRecord(const YVMergeBase& node,
                                                            const YVFileSharedProperty& property)
{
    // Records are compared by value, not by pointer. Sharing one record among nodes works because
    // it is held as const: a change to one node's share facts must put a new record in place, not
    // edit the shared one.
    if (auto current = node.sharePropery(); current && *current == property)
        return current;
    // The folder's record is a candidate only if it is set before its items are handled; otherwise
    // each item that differs from its own last record gets a new one.
    if (const auto folder = node.parent())
        if (auto folders = folder->sharePropery(); folders && *folders == property)
            return folders;
    return std::make_shared<const YVFileSharedProperty>(property);
}

std::shared_ptr<YVDBMgr> propertyDatabase()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

bool isFolderNode(const YVMergeBase& node)
{
    return node.isDir();
}

// Gives a copy to change, or an empty extension when the node has none. The stored extension is
// const, so every update here is copy, change, then setExtension(), and fields that the update
// does not touch survive.
YVMergeExtension extensionOf(const YVMergeBase& node)
{
    const auto current = node.extension();
    return current ? *current : YVMergeExtension();
}

// isMySharedRootFolder of a folder outside the personal root: the member share is a root the user owns.
bool ownsSharedRoot(const YVFileSharedProperty& property)
{
    const auto userId = YVPreferences::getUserIDNum();
    const auto& member = property.memberShare();
    return member && YVSharePropertyHelper::isSharedRootFolder(&*member, userId.value_or(std::string()));
}

// A node that is not a YVMergeFolder is left as it is.
void setMySharedRoot(YVMergeBase& node, bool value)
{
    if (auto* folder = dynamic_cast<YVMergeFolder*>(&node))
        folder->setIsMySharedRootFolder(value);
}

// Step 1.4 of the current shape and step 2.3 of the older shape: the extension of a Share, Group or
// Public folder.
void fillExtension(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData, YVSyncTarget type,
                   const YVFileSharedProperty& property)
{
    {
        // Stored before the role is updated, because updateUserRole() makes its own copy of the
        // node's extension and writes that back; a value held only in a local copy would not be in
        // it.
        YVMergeExtension updated = extensionOf(*node);
        updated.setGroupFolderType(text(find(serverData, "groupFolderType")));
        node->setExtension(std::make_shared<const YVMergeExtension>(std::move(updated)));
    }
    YVTreeNodeManger::updateUserRole(node, serverData);
    // Copied again after updateUserRole(): going on with the earlier copy would write back an
    // extension without the role just set.
    YVMergeExtension updated = extensionOf(*node);
    updated.setGroupId(text(find(serverData, "groupId")));
    updated.setOwnerIdc(text(find(serverData, "ownerIdc")));
    updated.setOriginShareNo(number(find(serverData, "shareNo")));
    updated.loadShareTypeWithProperty(&property);
    updated.setShareNo(updated.loadShareNoWithShareProperty(&property, type == YVSyncTarget::Group));
    node->setExtension(std::make_shared<const YVMergeExtension>(std::move(updated)));
}

// "R" sets the node's flag and "W" clears it; a shared folder at the top of the shares also gets or
// loses the read-only mark on disk. Any other value changes nothing.
void applyOwnership(const std::optional<std::string>& ownership, const std::shared_ptr<YVMergeBase>& base,
                    const std::shared_ptr<YVMergeFolder>& parent)
{
    // A missing ownership or another value, such as the "N" that isNeedDeleteByPermission() looks
    // for, leaves both the flag and the disk alone.
    if (!base || !ownership || (*ownership != "R" && *ownership != "W"))
        return;
    const bool readOnly = *ownership == "R";
    base->setReadOnly(readOnly);
    // The parent is recognised by its name, so only direct children of a folder named
    // kSharedFolderName go on to the disk step; deeper folders get just the node's flag.
    if (!parent || parent->name() != kSharedFolderName)
        return;
    if (const auto local = base->getFullPath(YVExistPosition::Local); local && !local->empty())
        YVFileTypeManager::setPath(*local, readOnly);
}

// Compares after decomposition, so an accented letter stored as one code point equals the same
// letter stored as base plus combining mark.
bool sameDecomposed(const std::string& a, const std::string& b)
{
    return treebuild::decomposedKey(a) == treebuild::decomposedKey(b);
}

} // namespace

// ---- Shared helpers of the server loaders ----

YVSyncFailCode serverload::nameRefusal(std::string_view name)
{
    // Tested before the length, so a name that is both too long and contains a "/" is refused with
    // 35, not 18.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return kFailCodeInvalidName;
    // The limit counts bytes, not characters: 100 characters of three UTF-8 bytes each make 300
    // and are refused, while a name of exactly 255 bytes passes.
    if (name.size() > kMaxNameBytes)
        return kYVSyncFailCodeFileNameMaxLength;
    return kYVSyncFailCodeSuccess;
}

std::string serverload::recordName(const nlohmann::json& record)
{
    // A key that is absent or holds something other than a string reads as empty, so a malformed
    // record raises no type exception here.
    const auto text = [&record](const char* key) {
        const auto found = record.find(key);
        return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // A record without a string "resourceName" is not refused at this point; its path alone then
    // decides the name.
    const auto raw = record.find("resourceName");
    if (raw != record.end() && raw->is_string() &&
        nameRefusal(raw->get_ref<const std::string&>()) != kYVSyncFailCodeSuccess)
        return raw->get<std::string>();
    std::string path = YVUnicodeText::decomposed(text("resourcePath"));
    // Walks the components between slashes. For "a/../b" the parts are "a" (0 to 1) and then ".."
    // (2 to 4), which ends the walk. Whole components are compared, so "..b" passes, and empty
    // parts from a leading, doubled or trailing "/" are let through. An empty path gives one empty
    // part and stops.
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        // The caller gets ".." for a "." component too; nameRefusal() answers 35 for it, so the
        // item is refused.
        if (part == "." || part == "..")
            return "..";
        start = end + 1;
    }
    const std::string type = text("resourceType");
    if (type == "folder" && !path.ends_with('/'))
        path += '/';
    return YVServerDataModel::returnNameBasedResourcePath(path, type);
}

// Logs first, so the refusal leaves a trace even when there is no database to take the row.
void serverload::recordRefusal(const std::string& serverPath, bool isDir, YVSyncTarget type, YVSyncFailCode code,
                               const std::string& parentKey)
{
    YVLogError(YVLogCategoryBuildTreeServer, "server name refused (code {}): {}", code, serverPath);
    YVFailItemInfo item;
    item.errCode = code;
    item.syncType = static_cast<std::int64_t>(type);
    item.isDir = isDir ? 1 : 0;
    // The server path fills the local path as well, and the local path is what
    // isNeedUpdateAllFailedNode() hands to removeFailItem() to take a row out again.
    item.setLocalPath(serverPath);
    item.setServerPath(serverPath);
    item.parentResourceKey = parentKey;
    if (const auto facade = propertyDatabase())
        facade->addFailItem(item);
}

// Keeps the refusal in two places: as a database row, and in the manager's list in memory through
// noteRefusal().
void serverload::refuseName(const std::string& serverPath, bool isDir, YVSyncTarget type, YVSyncFailCode code,
                            const std::string& parentKey)
{
    recordRefusal(serverPath, isDir, type, code, parentKey);
    YVTreeNodeManger::shareManager().noteRefusal({serverPath, isDir, type, code, parentKey});
}

void YVTreeNodeManger::noteRefusal(Refusal refusal)
{
    // The list is guarded by its own mutex, so refusals can be noted from several threads.
    std::lock_guard lock(refusalsMutex_);
    refusals_.push_back(std::move(refusal));
}

// Recursive: each call marks the folder and its direct files, then calls itself for each
// subfolder, which marks itself in turn. A null folder ends that branch.
void serverload::markSideUnknown(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder)
        return;
    folder->setIsSideUnknown(true);
    folder->enumerateSubFiles(
        [](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) { file->setIsSideUnknown(true); });
    folder->enumerateSubFolders(
        [](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) { markSideUnknown(sub); });
}

void serverload::resetStoreState(const std::shared_ptr<YVMergeBase>& node)
{
    // A node that has a database row keeps Cache, and other store states are left alone.
    if (node && node->storeState() == static_cast<std::int64_t>(YVStoreState::Cache) &&
        !node->isExist(YVExistPosition::DB))
        node->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
}

std::string serverload::textOf(const nlohmann::json& record, std::string_view key)
{
    return text(find(record, key)).value_or(std::string());
}

std::string serverload::childPath(const std::string& parentPath, const std::string& name)
{
    // Both "/a" and "/a/" with "b" give "/a/b"; an empty parent gives "/b".
    return parentPath.ends_with('/') ? parentPath + name : parentPath + "/" + name;
}

void serverload::markRenamed(YVMergeBase& node, const std::string& newName)
{
    // The old name must be saved before setName() replaces it, or the scheduled rename would have
    // no source name.
    node.setOrgName(node.name());
    node.setName(newName);
    node.setSyncJob(static_cast<std::int64_t>(YVSyncJob::RenameLocal));
    node.setFileSyncState(static_cast<std::int32_t>(YVSyncState::Schedule));
}

void serverload::saveShareAttributes(const YVMergeBase& node)
{
    if (node.isExist(YVExistPosition::Local))
        YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(node);
}

// ---- Properties ----

void YVTreeNodeManger::setUnityServerProperty(const std::shared_ptr<YVMergeBase>& node,
                                              const nlohmann::json& serverData, YVSyncTarget type)
{
    if (!node)
        return;
    auto property = YVFileSharedProperty::sharePropertyItem(serverData, find(serverData, "linkShare"));
    // The node may end up with its own or its folder's existing record, equal in value to the one
    // just read; the local copy serves the folder steps below.
    node->setSharePropery(sameOrNewRecord(*node, property));
    if (!isFolderNode(*node))
        return;
    // A personal folder takes its root flag straight from the member share and gets no group, role
    // or share number extension.
    if (type == YVSyncTarget::Personal) {
        const auto& member = property.memberShare();
        setMySharedRoot(*node, member && member->isRoot());
        return;
    }
    setMySharedRoot(*node, ownsSharedRoot(property));
    fillExtension(node, serverData, type, property);
}

// Handles records that nest the share facts in "memberShare" and "linkShare" objects, while
// setUnityServerProperty() reads the member facts from the record itself.
void YVTreeNodeManger::setServerProperty(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData,
                                         YVSyncTarget type)
{
    if (!node)
        return;
    const auto* memberShare = find(serverData, "memberShare");
    const auto* linkShare = find(serverData, "linkShare");
    // With neither object present, updatePermissionInfo() rebuilds or clears the record of folders
    // outside Personal and Share. It returns at once for files, so their record is cleared here;
    // Personal and Share folders keep the one they had.
    if (!isPresent(memberShare) && !isPresent(linkShare)) {
        shareManager().updatePermissionInfo(node, serverData);
        if (!isFolderNode(*node))
            node->setSharePropery(nullptr);
    } else {
        node->setSharePropery(std::make_shared<const YVFileSharedProperty>(
            YVFileSharedProperty::sharePropertyMemberShare(memberShare, linkShare)));
    }
    if (!isFolderNode(*node))
        return;
    // Read back from the node because either branch above may have replaced or cleared the record.
    // A cleared one counts as an empty property, which has no member share to make the folder a
    // root.
    const auto current = node->sharePropery();
    YVFileSharedProperty property = current ? *current : YVFileSharedProperty();
    if (type == YVSyncTarget::Personal) {
        const auto& member = property.memberShare();
        setMySharedRoot(*node, member && member->isRoot());
        return;
    }
    setMySharedRoot(*node, ownsSharedRoot(property));
    // A folder whose permissions are defined on itself is a root: with permissionFolderNo 500 and
    // resourceNo 500 the flag is set, with 500 and 501 it is not. The test for a positive number
    // keeps an unset 0 from matching.
    if (auto member = property.memberShare(); member && member->permissionFolderNo() && node->resourceNo() > 0 &&
                                              *member->permissionFolderNo() == node->resourceNo()) {
        member->setIsRoot(true);
        property.setMemberShare(std::move(member));
        // Stored as a copy, since fillExtension() below still needs the property with the new root
        // flag.
        node->setSharePropery(std::make_shared<const YVFileSharedProperty>(property));
    }
    fillExtension(node, serverData, type, property);
}

void YVTreeNodeManger::updateUserRole(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData)
{
    if (!node)
        return;
    const char* key = node->syncType() == YVSyncTarget::Public ? "userRole" : "pemraUserRole";
    std::optional<std::string> role = text(find(serverData, key));
    // An empty role counts as missing and is taken from the parent's extension, so parents must be
    // filled before their children. With no parent, or no extension on it, the node's role is
    // cleared.
    if (!role || role->empty()) {
        const auto folder = node->parent();
        const auto parentExtension = folder ? folder->extension() : nullptr;
        role = parentExtension ? parentExtension->pemraUserRole() : std::nullopt;
    }
    YVMergeExtension updated = extensionOf(*node);
    updated.setPemraUserRole(std::move(role));
    node->setExtension(std::make_shared<const YVMergeExtension>(std::move(updated)));
}

void YVTreeNodeManger::updatePermissionInfo(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData)
{
    if (!node || !isFolderNode(*node) || node->syncType() == YVSyncTarget::Personal ||
        node->syncType() == YVSyncTarget::Share)
        return;
    const auto* ownership = find(serverData, "ownership");
    const auto* permissionId = find(serverData, "permissionId");
    // A record with neither field says nothing about permissions, so the folder's earlier share
    // record is dropped rather than kept as stale.
    if (!isPresent(ownership) && !isPresent(permissionId)) {
        node->setSharePropery(nullptr);
        return;
    }
    const auto current = node->sharePropery();
    YVFileSharedProperty property = current ? *current : YVFileSharedProperty();
    // Starts from the existing member share, so fields not set below, and the link share in the
    // property, carry over.
    YVFileMemberShare member = property.memberShare().value_or(YVFileMemberShare());
    const auto* folderNo = find(serverData, "permissionFolderNo");
    const auto* resourceNo = find(serverData, "resourceNo");
    member.setPermissionFolderNo(number(folderNo));
    member.setPermissionId(text(permissionId));
    member.setOwnership(text(ownership));
    // Both numbers must be present before they are compared, so two absent values do not pass for
    // a match. A mismatch leaves the flag as copied.
    if (isPresent(folderNo) && isPresent(resourceNo) && integerValue(folderNo) == integerValue(resourceNo))
        member.setIsRoot(true);
    property.setMemberShare(std::move(member));
    node->setSharePropery(std::make_shared<const YVFileSharedProperty>(std::move(property)));
}

void YVTreeNodeManger::setUnityReadOnly(const nlohmann::json& record, const std::shared_ptr<YVMergeBase>& base,
                                        const std::shared_ptr<YVMergeFolder>& parent)
{
    applyOwnership(text(find(record, "ownership")), base, parent);
}

void YVTreeNodeManger::setReadOnly(const nlohmann::json& record, const std::shared_ptr<YVMergeBase>& base,
                                   const std::shared_ptr<YVMergeFolder>& parent)
{
    const auto* memberShare = find(record, "memberShare");
    // Without a "memberShare" object there is no ownership, and applyOwnership() then changes
    // nothing.
    applyOwnership(memberShare ? text(find(*memberShare, "ownership")) : std::nullopt, base, parent);
}

bool YVTreeNodeManger::isNeedDeleteByPermission(const nlohmann::json& dictionary)
{
    // A missing ownership compares unequal to "N", so an incomplete record does not ask for a
    // deletion.
    return text(find(dictionary, "ownership")) == "N";
}

void YVTreeNodeManger::checkAndUpdateSyncConfig(const std::string& resourceKey,
                                                const std::optional<std::string>& fullPath, bool isfolder)
{
    if (!fullPath)
        return;
    std::string path = *fullPath;
    if (!isfolder) {
        // "/a/b.txt" becomes "/a/<not in folder's files>/b.txt"; a path without a slash, "b.txt",
        // becomes "/<not in folder's files>/b.txt". Folder paths are compared unchanged.
        const auto cut = path.rfind('/');
        const std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
        path = parentPath + "/" + kPropertyNotInFolderFiles + "/" +
               (cut == std::string::npos ? path : path.substr(cut + 1));
    }
    const auto settings = syncSettings();
    if (!settings)
        return;
    for (const auto& row : settings->rows) {
        // Checked for each row, so a stopped engine ends the search before anything is written.
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
            return;
        if (row.serverPath() != path)
            continue;
        // The key is already right, so neither the database nor the lists are touched.
        if (row.resourceKey == resourceKey)
            return;
        YVLocalSyncInfo updated = row;
        updated.resourceKey = resourceKey;
        const auto facade = propertyDatabase();
        if (!facade || !facade->updateConfigInfo(updated))
            YVLogError(YVLogCategoryBuildTreeServer, "update sync config resource key failed: {}", path);
        // The database's list and the list in hand keep the new key too.
        YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
        syncSettingListChanged();
        return;
    }
}

bool YVTreeNodeManger::isNeedUpdateAllFailedNode(const std::shared_ptr<YVMergeFolder>& node)
{
    // Missing nodes and the shared, group and public roots do not take part; their failed items
    // stay.
    if (!node || node->isSharedRoot() || node->isGroupRoot() || node->isPublicRoot())
        return false;
    const auto facade = propertyDatabase();
    if (!facade)
        return false;
    const auto rows = facade->getFailItems();
    if (!rows)
        return false;
    const std::string key = node->resourceKey();
    const std::string localPath = node->getFullPath(YVExistPosition::Local).value_or(std::string());
    for (const auto& row : *rows) {
        bool matched = false;
        // A failed folder matches as a child, through the parent key, or as the node itself,
        // through its local path. A failed file matches through the parent key alone. Empty keys
        // and paths are excluded, since they would match rows whose own field is empty.
        if (row.isDir) {
            matched = (!key.empty() && row.parentResourceKey == key) ||
                      (!localPath.empty() && sameDecomposed(row.localPath(), localPath));
            // With an empty key the match came from the path; the answer is then false and the row
            // stays.
            if (matched && key.empty())
                return false;
        } else {
            matched = !key.empty() && row.parentResourceKey == key;
        }
        if (matched) {
            // Asking has an effect: the first matching row is removed and the search ends, so
            // further matching rows are left for later calls.
            facade->removeFailItem(row.localPath());
            return true;
        }
    }
    return false;
}

std::optional<std::chrono::system_clock::time_point>
YVTreeNodeManger::getModifyDateFromAttributes(const nlohmann::json* record)
{
    if (!record)
        return std::nullopt;
    const auto* value = find(*record, "updateDate");
    // An explicit JSON null means no date, which differs from a numeric 0, the clock's epoch.
    if (isNull(value))
        return std::nullopt;
    double milliseconds = 0;
    if (value && value->is_number())
        milliseconds = value->get<double>();
    else if (value)
        milliseconds = static_cast<double>(integerValue(value));
    // The value is in milliseconds; dividing as double keeps the fraction, so 1500 becomes 1.5
    // seconds.
    const auto seconds = std::chrono::duration<double>(milliseconds / 1000.0);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds));
}

std::optional<YVFileInformationDB> YVTreeNodeManger::queryItemPathFromFilesinfo(const std::string& path,
                                                                                const std::string& WithResourceKey)
{
    const std::string root = rootPath();
    // The test for an empty root also protects the loop below: an empty string is found at every
    // position and erasing it removes nothing, so the loop would not end.
    if (path.empty() || WithResourceKey.empty() || root.empty())
        return std::nullopt;
    std::string remainder = path;
    for (auto at = remainder.find(root); at != std::string::npos; at = remainder.find(root, at))
        remainder.erase(at, root.size());
    const auto facade = propertyDatabase();
    if (!facade)
        return std::nullopt;
    auto row = facade->getFileInformationDBWithResourcekey(WithResourceKey);
    // The key finds the row, but it counts only if its relative path equals the remainder,
    // ignoring case. With root "/r", path "/r/Doc" leaves "/Doc", which matches a row "/doc"; an
    // item recorded elsewhere gives no result.
    if (!row || !YVUnicodeText::equalIgnoringCase(row->relativePath(), remainder))
        return std::nullopt;
    return row;
}
