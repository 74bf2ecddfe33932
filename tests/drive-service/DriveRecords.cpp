/*
 * Turns the store's item views into the JSON records that the listings and item answers send. Each
 * record is built from three sources: the item itself, the root it lies under, and what the view
 * adds, such as path, link and ownership. itemRecord is the general form, and groupRecord starts
 * from it and adjusts fields; the shared-folder and shared-drive records are put together on their
 * own. Small helpers settle the values that appear in more than one place, so the top-level share
 * fields and "memberShare" agree. Nothing here keeps state or changes the store.
 */
#include "tests/drive-service/DriveRecords.h"

#include <ctime>

namespace drivesvc {

namespace {

constexpr const char* kStorage = "cloud";

// The text after the last dot, with its case unchanged: "a.tar.gz" gives "gz". A name without a
// dot, or with its only dot in front as in ".profile", gives "etc".
std::string fileTypeOf(const DriveItem& item)
{
    if (item.isFolder)
        return "folder";
    const auto dot = item.name.rfind('.');
    return dot == std::string::npos || dot == 0 ? "etc" : item.name.substr(dot + 1);
}

// True at the top of a share in either direction: the parentless folder of a root shared with the
// user, or an item the user shares out, which has an outgoing number other than 0.
bool isShareRoot(const ItemView& view)
{
    return (view.root.kind == RootKind::Shared && view.item.parentKey.empty()) || view.item.outgoingShareNo != 0;
}

// An item's own outgoing number goes before the number of the root it lies in. Everything below a
// shared root reports the root's number, and 0 stands for no share.
std::int64_t shareNoOf(const ItemView& view)
{
    if (view.item.outgoingShareNo != 0)
        return view.item.outgoingShareNo;
    return view.root.kind == RootKind::Shared ? view.root.shareNo : 0;
}

// The drive writes a folder's path with a closing "/" ("/A/B/"; the drive's root is "/"), a file's without.
std::string resourcePathOf(const ItemView& view)
{
    // The drive's root already ends in "/", so the test keeps it from becoming "//".
    if (!view.item.isFolder || view.path.ends_with('/'))
        return view.path;
    return view.path + "/";
}

nlohmann::json memberShare(const ItemView& view)
{
    // The ownership of the view, when it has one, overrides that of the root; itemRecord follows
    // the same rule, which keeps both places of the record equal.
    nlohmann::json share = {{"shareNo", shareNoOf(view)},
                            {"ownership", view.ownership.empty() ? view.root.ownership : view.ownership},
                            {"ownerId", view.root.ownerId},
                            {"commentCount", 0},
                            {"shareUserCount", isShareRoot(view) ? 2 : 1},
                            {"isRoot", isShareRoot(view)}};
    if (view.root.kind == RootKind::Shared) {
        share["sharedFolderId"] = view.root.sharedFolderId;
        share["ownerName"] = view.root.ownerName;
    }
    if (view.root.kind == RootKind::Group || view.root.kind == RootKind::Public) {
        share["groupFolderType"] = view.root.groupFolderType;
        // Here the permission id is composed from the group id, while the top-level "permissionId"
        // of itemRecord is taken from the view.
        share["permissionId"] = "perm-" + view.root.groupId;
        share["permissionFolderNo"] = view.permissionFolderNo;
    }
    return share;
}

} // namespace

std::string isoTime(std::int64_t milliseconds)
{
    // The division drops the milliseconds, as time_t counts seconds: 1704164645000 and
    // 1704164645999 both give "2024-01-02T03:04:05Z".
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts{};
    // UTC, as the closing "Z" of the format promises; localtime_r would shift the text by the
    // machine's time zone. The _r form writes into `parts` and not into a buffer shared between
    // threads.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

nlohmann::json itemRecord(const ItemView& view)
{
    const DriveItem& item = view.item;
    // The full set of fields comes first, and the steps after it add, overwrite or remove some. A
    // new adjustment to a field therefore belongs below this initializer.
    nlohmann::json record = {{"resourceKey", item.resourceKey},
                             {"resourcePath", resourcePathOf(view)},
                             {"resourceName", item.name},
                             {"resourceNo", item.resourceNo},
                             {"resourceType", item.isFolder ? "folder" : "file"},
                             {"fileType", fileTypeOf(item)},
                             {"createDate", item.createDate},
                             {"updateDate", item.updateDate},
                             {"accessDate", item.updateDate},
                             {"storage", kStorage},
                             {"resourceLocation", view.root.resourceLocation},
                             {"copyright", "N"},
                             {"folderType", rootKindName(view.root.kind)},
                             {"childFolderCount", view.childFolderCount},
                             {"totalFolderCount", view.childFolderCount},
                             {"totalFileCount", 0},
                             {"parentKey", item.parentKey},
                             {"parentResourceKey", item.parentKey},
                             {"isLocked", item.isLocked},
                             {"virus", item.virus},
                             {"isUploaded", item.isUploaded},
                             {"isProtected", false},
                             {"isThumbnail", false},
                             {"isPasswordLocked", false},
                             {"isExif", false},
                             {"ownership", view.ownership.empty() ? view.root.ownership : view.ownership},
                             {"isShareRoot", isShareRoot(view)},
                             {"shareNo", shareNoOf(view)},
                             {"memberShare", memberShare(view)}};
    // A folder has no size in the lists: the bulk loaders tell folders from files by it.
    if (!item.isFolder) {
        record["resourceSize"] = item.size;
        record["revision"] = item.revision;
    }
    // Two ways of giving no usable date: a null value, or no field at all. The removal comes
    // second, so it wins when an item has both flags set.
    if (item.updateDateNull)
        record["updateDate"] = nullptr;
    if (item.updateDateDropped)
        record.erase("updateDate");
    if (view.root.kind == RootKind::Group || view.root.kind == RootKind::Public) {
        record["groupFolderType"] = view.root.groupFolderType;
        record["ownerIdc"] = view.root.ownerId;
        record["permissionId"] = view.permissionId;
        record["permissionFolderNo"] = view.permissionFolderNo;
        // The role goes out under a different field name for group roots than for public ones; the
        // value is the root's role in both cases.
        record[view.root.kind == RootKind::Group ? "pemraUserRole" : "userRole"] = view.root.myRole;
    }
    // Depends on the id alone and not on the kind of root, so it stands outside the group and
    // public branch.
    if (!view.root.groupId.empty())
        record["groupId"] = view.root.groupId;
    if (view.link)
        record["linkShare"] = {
            {"shareNo", view.link->shareNo}, {"linkType", view.link->linkType}, {"isSecurity", false}};
    return record;
}

// Expects the view of a shared root's top folder: "folder" and "isRoot" are fixed values, not
// worked out from the item. The remote name falls back to the folder's own name when the root has
// none.
nlohmann::json sharedFolderRecord(const ItemView& rootFolder)
{
    const DriveRoot& root = rootFolder.root;
    return {{"resourceKey", rootFolder.item.resourceKey},
            {"resourceType", "folder"},
            {"resourcePath", resourcePathOf(rootFolder)},
            {"resourceNo", rootFolder.item.resourceNo},
            {"remoteName", root.remoteName.empty() ? rootFolder.item.name : root.remoteName},
            {"shareId", root.shareId},
            {"isProtected", false},
            {"isNew", false},
            {"isUpdated", false},
            {"inviteDate", root.inviteDate},
            {"updateDate", rootFolder.item.updateDate},
            {"childFolderCount", rootFolder.childFolderCount},
            {"memberShare",
             {{"shareNo", root.shareNo},
              {"ownership", rootFolder.ownership.empty() ? root.ownership : rootFolder.ownership},
              {"ownerId", root.ownerId},
              {"ownerName", root.ownerName},
              {"commentCount", 0},
              {"isRoot", true},
              {"sharedFolderId", root.sharedFolderId},
              {"shareUserCount", 2}}},
            {"resourceLocation", root.resourceLocation},
            {"storage", kStorage}};
}

nlohmann::json groupRecord(const ItemView& rootFolder)
{
    const DriveRoot& root = rootFolder.root;
    auto record = itemRecord(rootFolder);
    // Must be set before the next line, which copies it, so both name fields show the same text.
    record["name"] = root.name.empty() ? rootFolder.item.name : root.name;
    record["groupFolderName"] = record["name"];
    // Set without a condition, so the field is present even for an empty group id, where
    // itemRecord leaves it out.
    record["groupId"] = root.groupId;
    record["groupFolderType"] = root.groupFolderType;
    record.erase("resourcePath");
    return record;
}

// Name, role and share number come from the root, and only the file id and the fallback name from
// the folder. The creation time goes out as ISO text, whereas the dates in itemRecord are passed
// on as the item holds them.
nlohmann::json collaboDriveRecord(const ItemView& rootFolder)
{
    const DriveRoot& root = rootFolder.root;
    return {{"collaboDriveName", root.name.empty() ? rootFolder.item.name : root.name},
            {"collaboDriveId", root.groupId},
            {"rootFileId", rootFolder.item.resourceKey},
            {"type", root.driveType},
            {"myRole", root.myRole},
            {"shareNo", root.shareNo},
            {"resourceLocation", root.resourceLocation},
            {"createdTime", isoTime(root.createdTime)}};
}

} // namespace drivesvc
