/*
 * Walks the check states of one tab's tree and fills two lists, the records to synchronise and the
 * paths that are off. scan starts at the tab's root and collect picks a branch by state: checked
 * items become records, unchecked ones become paths, and mixed folders recurse or, when never
 * expanded, fall back to the stored rows. Shared-folder id and location travel down as arguments.
 * deletedFolders then compares the off paths with the stored rows, so it needs the scans to be
 * finished first. The static functions use their arguments alone.
 */
#include "app/ui/model/YVSyncSelection.h"

#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/ui/model/YVSyncTreePaths.h"

#include <nlohmann/json.hpp>

namespace {

// A record's shared-folder id, or the one its tab root or parent hands down.
std::string effectiveShareFolderId(const TreeRecord& record, const std::string& inherited)
{
    // An inherited id wins over the record's own, so one id handed down covers the whole subtree;
    // the own id counts only where nothing came from above.
    return inherited.empty() ? record.shareFolderId() : inherited;
}

// A base lying below the path does not count here, whereas deletedFolders accepts a relation in
// either direction.
bool relatesAsSameOrInside(const std::string& path, const std::string& base)
{
    const auto relation = YVCommonDef::comparePath(path, base);
    return relation == YVCommonDef::kSamePath || relation == YVCommonDef::kPathInsideBase;
}

} // namespace

YVSyncSelection::YVSyncSelection(std::vector<YVLocalSyncInfo> orgConfigList, std::int64_t userResourceLocation)
    : orgConfigList_(std::move(orgConfigList)), userResourceLocation_(userResourceLocation)
{
}

// Results are appended, so scanning the same tab twice on one instance would list its items twice.
void YVSyncSelection::scan(const YVSyncTree* tree)
{
    if (!tree)
        return;
    const auto& root = tree->root();
    const auto rootId = root.shareFolderId();
    // A fully ticked personal tab collapses into one record for the root and its children are not
    // visited. In the other tabs a ticked root is still walked child by child.
    if (root.checkstatus == YVCheckStatus::On && tree->target() == YVSyncTarget::Personal) {
        YVSelectedFolder whole;
        whole.fullPath = YVCommonTool::getRootSelectPath(YVSyncTarget::Personal);
        whole.isFolder = true;
        whole.syncType = YVSyncTarget::Personal;
        whole.resourceKey = "root";
        whole.resourceLocation = userResourceLocation_;
        whole.sharedFolderId = rootId;
        selected_.push_back(std::move(whole));
        return;
    }
    // Each top-level child's own location is passed down unchanged to whatever lies below it.
    for (const auto& child : root.children)
        collect(*tree, *child, rootId, child->resourceLocation);
}

void YVSyncSelection::collect(const YVSyncTree& tree, const TreeRecord& record, const std::string& sharedFolderId,
                              std::int64_t location)
{
    switch (record.checkstatus) {
    case YVCheckStatus::On:
        collectChecked(tree, record, sharedFolderId, location);
        break;
    case YVCheckStatus::Off:
        collectUnchecked(tree, record);
        break;
    case YVCheckStatus::Mixed:
        collectMixed(tree, record, sharedFolderId, location);
        break;
    }
}

void YVSyncSelection::collectChecked(const YVSyncTree& tree, const TreeRecord& record,
                                     const std::string& sharedFolderId, std::int64_t location)
{
    const auto path = tree.fullPathOfNode(record);
    if (path.empty() || record.resourceKey.empty())
        return;
    YVSelectedFolder folder;
    folder.fullPath = path;
    folder.syncType = tree.target();
    folder.resourceKey = record.resourceKey;
    folder.resourceLocation = location;
    folder.sharedFolderId = effectiveShareFolderId(record, sharedFolderId);
    // A file is recorded under its folder's virtual entry, not at its tree path: /a/x.txt becomes
    // /a/, the entry name, then the remote name or, when that is empty, the group folder name.
    if (record.type == YVTreeRecordType::File) {
        const auto& name = record.remoteName.empty() ? record.groupFolderName : record.remoteName;
        folder.fullPath = yvsyncpaths::appendingComponent(
            yvsyncpaths::appendingComponent(yvsyncpaths::deletingLastComponent(path), kNotInFolderFilesName), name);
        folder.isFolder = false;
        folder.resourceSize = record.resourceSize;
    } else if (record.type == YVTreeRecordType::Virtual) {
        // Files without a known size count as zero: sizes 10, none and 5 give 15.
        std::int64_t size = 0;
        for (const auto& file : record.children)
            size += file->resourceSize.value_or(0);
        folder.resourceSize = size;
        folder.isVirtual = true;
    }
    selected_.push_back(std::move(folder));
}

void YVSyncSelection::collectUnchecked(const YVSyncTree& tree, const TreeRecord& record)
{
    const auto path = tree.fullPathOfNode(record);
    switch (record.type) {
    case YVTreeRecordType::Folder:
        // The trailing slash marks a folder for deletedFolders, which would otherwise treat the
        // path as a file's; /a becomes /a/.
        if (!path.empty())
            deleteArr_.push_back(path.back() == '/' ? path : path + "/");
        break;
    case YVTreeRecordType::Virtual:
        // Both forms are listed: each file by its own tree path, then the entry itself with a
        // trailing slash that findItem recognises.
        for (const auto& file : record.children)
            deleteArr_.push_back(tree.fullPathOfNode(*file));
        if (!path.empty())
            deleteArr_.push_back(path + "/");
        break;
    case YVTreeRecordType::File:
        if (!path.empty())
            deleteArr_.push_back(path);
        break;
    }
}

void YVSyncSelection::collectMixed(const YVSyncTree& tree, const TreeRecord& record, const std::string& sharedFolderId,
                                   std::int64_t location)
{
    const auto id = effectiveShareFolderId(record, sharedFolderId);
    if (record.childrenLoaded) {
        for (const auto& child : record.children)
            collect(tree, *child, id, location);
        return;
    }
    // Never expanded: what the stored configuration holds below it stays selected as it is.
    addStoredRows(tree.target(), tree.fullPathOfNode(record), id, location);
}

void YVSyncSelection::keepStored(YVSyncTarget target)
{
    addStoredRows(target, "/", {}, std::nullopt);
}

void YVSyncSelection::addStoredRows(YVSyncTarget target, const std::string& path, const std::string& sharedFolderId,
                                    std::optional<std::int64_t> location)
{
    for (const auto& row : orgConfigList_) {
        // Rows above the path are not taken: for /a/b a stored /a is skipped, while /a/b and
        // /a/b/c are added. The path / bypasses the comparison.
        if (row.syncInfoType != static_cast<std::int64_t>(target) ||
            (path != "/" && !relatesAsSameOrInside(row.serverPath(), path)))
            continue;
        YVSelectedFolder folder;
        folder.fullPath = row.serverPath();
        folder.isFolder = row.isDir != 0;
        folder.syncType = target;
        folder.resourceKey = row.resourceKey;
        folder.resourceLocation = location;
        folder.sharedFolderId = sharedFolderId;
        folder.isVirtual = yvsyncpaths::lastComponent(row.serverPath()) == kNotInFolderFilesName;
        selected_.push_back(std::move(folder));
    }
}

std::vector<std::string> YVSyncSelection::deletedFolders() const
{
    std::vector<std::string> folders;
    for (const auto& p : deleteArr_) {
        if (p.empty())
            continue;
        // A file is compared through its virtual entry so that a stored row for that entry matches
        // it: /a/x.txt is looked up as the entry under /a followed by x.txt. The list still
        // receives the original path, once at most per unchecked path.
        const auto q = p.back() == '/' ? p : virtualPathOfFile(p);
        for (const auto& row : orgConfigList_) {
            if (YVCommonDef::comparePath(q, row.serverPath()) != YVCommonDef::kPathsUnrelated) {
                folders.push_back(p);
                break;
            }
        }
    }
    return folders;
}

std::string YVSyncSelection::virtualPathOfFile(const std::string& path)
{
    return yvsyncpaths::appendingComponent(
        yvsyncpaths::appendingComponent(yvsyncpaths::deletingLastComponent(path), kNotInFolderFilesName),
        yvsyncpaths::lastComponent(path));
}

nlohmann::json YVSyncSelection::toJson(const std::vector<YVSelectedFolder>& folders)
{
    auto list = nlohmann::json::array();
    for (const auto& folder : folders) {
        nlohmann::json record{{"fullPath", folder.fullPath},
                              {"isFolder", folder.isFolder ? 1 : 0}, // a number, as the controller reads it
                              {"syncType", static_cast<std::int64_t>(folder.syncType)},
                              {"resourceKey", folder.resourceKey}};
        // The optional keys are left out when unset, so selections taken from stored rows may
        // carry no location or size.
        if (folder.resourceLocation)
            record["resourceLocation"] = *folder.resourceLocation;
        if (!folder.sharedFolderId.empty())
            record["sharedFolderId"] = folder.sharedFolderId;
        if (folder.resourceSize)
            record["resourceSize"] = *folder.resourceSize;
        if (folder.isVirtual)
            record["resourceType"] = "virtualFolderType";
        list.push_back(std::move(record));
    }
    return list;
}

bool YVSyncSelection::findItem(const std::string& p, const std::vector<YVFailItemInfo>& rows)
{
    // File rows hold plain paths such as /a/x.txt, which do not lie inside the entry under /a
    // until they are translated.
    const bool virtualFolder = yvsyncpaths::endsWith(p, std::string(kNotInFolderFilesName) + "/");
    for (const auto& row : rows) {
        auto sp = row.serverPath();
        if (row.isDir == 0 && virtualFolder)
            sp = virtualPathOfFile(sp);
        if (yvsyncpaths::isSameOrInside(sp, p))
            return true;
    }
    return false;
}

std::vector<YVFailItemInfo> YVSyncSelection::failedUnder(const std::vector<YVFailItemInfo>& rows,
                                                         const std::vector<std::string>& deletedFolders)
{
    std::vector<YVFailItemInfo> kept;
    for (const auto& row : rows) {
        const auto sp = row.isDir != 0 ? row.serverPath() : virtualPathOfFile(row.serverPath());
        for (const auto& folder : deletedFolders) {
            if (relatesAsSameOrInside(sp, folder)) {
                kept.push_back(row);
                break;
            }
        }
    }
    return kept;
}
