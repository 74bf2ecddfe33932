/*
 * Keeps two maps per root folder, resource locations and cloud flags, and answers questions about
 * local paths from them. Listings come in through the save functions, where buildMaps derives a
 * folder key from each record and replaceRoot swaps in the whole root. Lookups cut the same key
 * out of the path in folderOfPath, so both sides must build it identically or stored folders are
 * never found. On a miss the caller gets the user's own value at once, while startRefresh fetches
 * the listing of that root on a background queue.
 */
#include "app/serverapi/YVResourceConfig.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/foundation/YVUserInfo.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/enums/YVSyncTarget.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace {

constexpr const char* kResourceLocationKey = "resourceLocation";
constexpr const char* kStorageKey = "storage";
// The cloud word differs by listing.
constexpr const char* kCloudWord = "cloud";
constexpr const char* kGroupCloudWord = "CLOUD";

// Where a local path lies: its root folder name and its folder key; nothing for a path that answers
// the user's own values without a lookup.
struct FolderOfPath
{
    std::string rootName;
    std::string folderKey;
};

// With a sync root of "/u/Sync", the path "/u/Sync/R/F/a.txt" is cut to "R/F/a.txt" and gives the
// root name "R" and the folder key "R/F". Everything deeper than the second level shares the value
// of its second-level folder.
std::optional<FolderOfPath> folderOfPath(std::string_view path)
{
    if (path.empty())
        return std::nullopt;
    std::string relative(path);
    const std::string syncRoot = YVPreferences::getLocationSyncRootPath();
    // A path that does not start with the sync root is taken as already relative to it.
    if (!syncRoot.empty() && relative.starts_with(syncRoot))
        relative.erase(0, syncRoot.size());
    relative = YVStringAdditions::stringByDeletingPrefixSlash(relative);
    // Returning nothing here also keeps lookup from starting a refresh for these paths.
    if (relative.starts_with(YVMyDriveFolderName))
        return std::nullopt;
    std::vector<std::string> components;
    // A "/" component would shift the indexes used below, so it is dropped before the components
    // are counted.
    for (auto& component : YVPathText::pathComponents(relative))
        if (component != "/")
            components.push_back(std::move(component));
    // A root folder by itself, such as "R", has no second level and therefore no entry in the
    // maps.
    if (components.size() < 2)
        return std::nullopt;
    // Only the key is decomposed. A name with a precomposed "é" then matches the stored key, which
    // buildMaps decomposes in the same way.
    return FolderOfPath{components[0], YVUnicodeText::decomposed(components[0] + "/" + components[1])};
}

// Yields an empty text for a missing key, a value of another type or a record that is no object.
// The is_string test matters because get<std::string>() throws on other types.
std::string textOf(const nlohmann::json& record, const char* key)
{
    if (!record.is_object())
        return {};
    const auto found = record.find(key);
    return found != record.end() && YVStringAdditions::isValidString(*found) && found->is_string()
               ? found->get<std::string>()
               : std::string();
}

// The local folder name that a record of a listing gets under its root folder; empty when a field the
// name needs is missing.
using LocalNameOf = std::string (*)(const nlohmann::json& record);

// Takes the last component of the server path: "/a/Docs" with share ID "7" gives "Docs@7" followed
// by YVLocalizedSuffix. The result has to equal the folder's name on disk, since lookups start
// from local paths.
std::string sharedLocalName(const nlohmann::json& record)
{
    const std::string path = YVUnicodeText::decomposed(textOf(record, "resourcePath"));
    if (path.empty() || !record.is_object())
        return {};
    const std::string shareId = YVCommonData::getShareIDWithDic(record);
    if (shareId.empty())
        return {};
    return YVPathText::lastPathComponent(path) + "@" + shareId + std::string(YVLocalizedSuffix);
}

// Name and id are joined without a separator: "Team" and "12" give "Team12" plus the suffix. The
// id must be a JSON string, as textOf treats a number as missing.
std::string groupLocalName(const nlohmann::json& record)
{
    const std::string name = YVUnicodeText::decomposed(textOf(record, "groupFolderName"));
    const std::string groupId = textOf(record, "groupId");
    if (name.empty() || groupId.empty())
        return {};
    return name + groupId + std::string(YVLocalizedSuffix);
}

// Same form as a group folder's name, but the listing carries the name under "name".
std::string publicLocalName(const nlohmann::json& record)
{
    const std::string name = YVUnicodeText::decomposed(textOf(record, "name"));
    const std::string groupId = textOf(record, "groupId");
    if (name.empty() || groupId.empty())
        return {};
    return name + groupId + std::string(YVLocalizedSuffix);
}

// The returned lists and errors are dropped; the calls are made for the maps they fill. They block
// until the server answers, so this belongs on a background queue.
void refreshRoot(const std::string& rootName)
{
    if (rootName == YVSharedFolderName)
        YVServerDataModel::getShareFolderAllFiles(nullptr);
    else if (rootName == YVGroupFolderName)
        YVServerDataModel::getGroupRootFoldersWithError(nullptr);
    else if (rootName == YVPublicFolderName)
        YVServerDataModel::getPublicRootFoldersWithError(nullptr);
}

// Must accept the same names as refreshRoot; a name accepted only here would be marked as
// refreshing and then finish without any request.
bool isRefreshableRoot(std::string_view rootName)
{
    return rootName == YVSharedFolderName || rootName == YVGroupFolderName || rootName == YVPublicFolderName;
}

} // namespace

// The instance is never destroyed, so a refresh still running at process exit can go on using the
// captured pointer.
YVResourceConfig& YVResourceConfig::sharedInstance()
{
    static platform::NoDestructor<YVResourceConfig> shared;
    return *shared;
}

YVResourceConfig::RootMap YVResourceConfig::resourceLocationMap() const
{
    // The copy is finished before the lock is released, so the caller can walk it while a new
    // listing is stored.
    std::lock_guard lock(locationMutex_);
    return resourceLocationMap_;
}

YVResourceConfig::RootMap YVResourceConfig::storageTypeMap() const
{
    std::lock_guard lock(storageMutex_);
    return storageTypeMap_;
}

// storageKind picks the cloud flags, otherwise the locations are read. An empty result means
// either a path without a second-level folder, which starts nothing, or a miss, which asks for a
// refresh.
std::optional<std::int64_t> YVResourceConfig::lookup(std::string_view path, bool storageKind)
{
    const auto folder = folderOfPath(path);
    if (!folder)
        return std::nullopt;
    std::optional<std::int64_t> value;
    {
        // The mutex and the map must be chosen by the same flag. The value is copied out so that
        // the lock ends with this block.
        std::lock_guard lock(storageKind ? storageMutex_ : locationMutex_);
        const RootMap& map = storageKind ? storageTypeMap_ : resourceLocationMap_;
        // find is used instead of operator[] so that asking about an unknown folder does not add
        // an empty entry.
        if (const auto root = map.find(folder->rootName); root != map.end())
            if (const auto found = root->second.find(folder->folderKey); found != root->second.end())
                value = found->second;
    }
    // A location of 0 is no location: the folder is asked for again.
    if (!value || (!storageKind && *value == 0)) {
        // Runs with no map lock held. A stored cloud flag of 0 is a full answer and does not lead
        // here.
        startRefresh(folder->rootName);
        return std::nullopt;
    }
    return value;
}

void YVResourceConfig::startRefresh(const std::string& rootName)
{
    if (!isRefreshableRoot(rootName))
        return;
    {
        std::lock_guard lock(refreshMutex_);
        // The insertion tests and marks in one step under the lock: of two threads that miss on
        // the same root together, only the first gets true and goes on.
        if (!refreshing_.insert(rootName).second)
            return;
    }
    platform::DispatchQueue::global().async([this, rootName] {
        // The server call runs without refreshMutex_, so other lookups and isRefreshing do not
        // wait for the network.
        refreshRoot(rootName);
        std::lock_guard lock(refreshMutex_);
        // The mark goes away whether or not the listing succeeded, so the next miss can try again.
        refreshing_.erase(rootName);
    });
}

// True from the moment the refresh is queued, even before its request goes out.
bool YVResourceConfig::isRefreshing(const std::string& rootName) const
{
    std::lock_guard lock(refreshMutex_);
    return refreshing_.contains(rootName);
}

std::int64_t YVResourceConfig::resourceLocationForPath(std::string_view path)
{
    return sharedInstance().lookup(path, false).value_or(YVUserInfo::singleUserInfo().resourcelocation());
}

std::int64_t YVResourceConfig::resourceLocationForResourceKey(std::string_view resourceKey)
{
    // Read first because it answers three cases: an empty key, no database and no record for the
    // key.
    const std::int64_t fallback = YVUserInfo::singleUserInfo().resourcelocation();
    if (resourceKey.empty())
        return fallback;
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return fallback;
    const auto record = database->getFileInformationDBWithResourcekey(std::string(resourceKey));
    // The recorded path goes through the normal lookup, so a miss here can start a refresh too.
    return record ? resourceLocationForPath(record->relativePath()) : fallback;
}

std::int64_t YVResourceConfig::resourceLocationForResourceKey(std::string_view resourceKey, std::string_view atPath)
{
    return atPath.empty() ? resourceLocationForResourceKey(resourceKey) : resourceLocationForPath(atPath);
}

bool YVResourceConfig::isCloudStorageForPath(std::string_view path)
{
    const auto flag = sharedInstance().lookup(path, true);
    // A missing flag and a flag of 0 must stay apart: the first falls back to the user's own kind,
    // the second means no cloud storage.
    return flag ? *flag != 0 : YVUserInfo::singleUserInfo().isCloudStorage();
}

void YVResourceConfig::saveResourceConfigWithServerList(const nlohmann::json& list, std::int64_t target)
{
    if (!list.is_array())
        return;
    switch (static_cast<YVSyncTarget>(target)) {
    case YVSyncTarget::Share:
        return saveSharedResourceMapForServerList(list);
    case YVSyncTarget::Group:
        return saveGroupResourceMapForServerList(list);
    case YVSyncTarget::Public:
        return savePublicResourceMapForServerList(list);
    default:
        return;
    }
}

namespace {

// Builds the two maps of one root folder from a listing; records without the fields of their key are
// skipped (logged), so one bad record does not cost the folders after it.
void buildMaps(const nlohmann::json& list, std::string_view rootName, LocalNameOf localNameOf, const char* cloudWord,
               YVResourceConfig::FolderMap& locations, YVResourceConfig::FolderMap& cloudFlags)
{
    for (const auto& record : list) {
        const std::string localName = localNameOf(record);
        // Records that are no objects end here as well, so the find calls below only see objects.
        if (localName.empty()) {
            YVLogError(YVLogCategoryApiResult, "resource config: a record of {} lacks its name or id, skipped",
                       rootName);
            continue;
        }
        // The root name is part of the decomposed text, as it is in folderOfPath. If two records
        // give the same key, the later one wins.
        const std::string key = YVUnicodeText::decomposed(std::string(rootName) + "/" + localName);
        const auto location = record.find(kResourceLocationKey);
        // A missing location is stored as 0, which lookup treats as a miss, while the cloud flag
        // of the same folder stays usable.
        locations[key] = location == record.end() ? 0 : YVAnswer::integerValue(*location);
        // The comparison is exact, including case, which is why each listing passes its own word;
        // a missing storage field gives 0.
        cloudFlags[key] = textOf(record, kStorageKey) == cloudWord ? 1 : 0;
    }
}

} // namespace

void YVResourceConfig::saveSharedResourceMapForServerList(const nlohmann::json& list)
{
    // An empty list passes this check and empties the root, since it is a valid listing without
    // folders.
    if (!list.is_array())
        return;
    FolderMap locations, cloudFlags;
    buildMaps(list, YVSharedFolderName, sharedLocalName, kCloudWord, locations, cloudFlags);
    sharedInstance().replaceRoot(std::string(YVSharedFolderName), std::move(locations), std::move(cloudFlags));
}

void YVResourceConfig::saveGroupResourceMapForServerList(const nlohmann::json& list)
{
    if (!list.is_array())
        return;
    FolderMap locations, cloudFlags;
    buildMaps(list, YVGroupFolderName, groupLocalName, kGroupCloudWord, locations, cloudFlags);
    sharedInstance().replaceRoot(std::string(YVGroupFolderName), std::move(locations), std::move(cloudFlags));
}

void YVResourceConfig::savePublicResourceMapForServerList(const nlohmann::json& list)
{
    if (!list.is_array())
        return;
    FolderMap locations, cloudFlags;
    buildMaps(list, YVPublicFolderName, publicLocalName, kCloudWord, locations, cloudFlags);
    sharedInstance().replaceRoot(std::string(YVPublicFolderName), std::move(locations), std::move(cloudFlags));
}

// Whole maps are swapped, so folders that left the listing disappear. A reader between the two
// steps can see new locations beside the previous cloud flags.
void YVResourceConfig::replaceRoot(const std::string& rootName, FolderMap locations, FolderMap cloudFlags)
{
    {
        std::lock_guard lock(locationMutex_);
        resourceLocationMap_[rootName] = std::move(locations);
    }
    std::lock_guard lock(storageMutex_);
    storageTypeMap_[rootName] = std::move(cloudFlags);
}

// Running refreshes keep their marks in refreshing_, because each task removes its own when it
// ends.
void YVResourceConfig::clearConfig()
{
    auto& config = sharedInstance();
    {
        std::lock_guard lock(config.locationMutex_);
        config.resourceLocationMap_.clear();
    }
    std::lock_guard lock(config.storageMutex_);
    config.storageTypeMap_.clear();
}
