#include "app/foundation/YVCommonData.h"

#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVPublicMethod.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <mutex>

using nlohmann::json;

namespace {

// Non-empty text under `key` of an object record.
std::optional<std::string> validText(const json& record, std::string_view key)
{
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// Text under `key`, the empty text when there is none.
std::string textOrEmpty(const json& record, std::string_view key)
{
    if (!record.is_object())
        return "";
    const auto it = record.find(key);
    if (it == record.end())
        return "";
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    return "";
}

// A number or a decimal text as a signed 64-bit number; 0 for anything else.
std::int64_t int64Value(const json& value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return YVUserDefaults::integerValue(value).value_or(0);
    if (value.is_string())
        return YVStringAdditions::longValue(value.get_ref<const std::string&>());
    return 0;
}

const json& member(const json& record, std::string_view key)
{
    static const json kNull;
    if (!record.is_object())
        return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

// Local folder names become folder names on disk: a name with a slash (or a NUL byte) would reach
// outside its root folder, so such a name is refused.
bool isSafeFolderName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string localFolderName(std::string_view displayName, std::string_view id)
{
    return std::string(displayName) + std::string(id) + std::string(YVLocalizedSuffix);
}

// The local folder name of an entry in either form.
std::optional<std::string> localNameOfEntry(const json& entry, std::string_view currentKey)
{
    if (!entry.is_object() || entry.empty())
        return std::nullopt;
    const json& value = entry.size() == 1 ? entry.begin().value() : member(entry, currentKey);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

// The display name of an entry in either form.
std::optional<std::string> displayNameOfEntry(const json& entry)
{
    if (!entry.is_object() || entry.empty())
        return std::nullopt;
    if (entry.size() == 1)
        return entry.begin().key();
    return validText(entry, YVDisplayNameKey);
}

// The display name of a share record: its remote name, else the last component of its resource path.
std::optional<std::string> shareDisplayName(const json& record)
{
    if (auto name = validText(record, YVRemoteNameKey))
        return name;
    if (const auto path = validText(record, YVResourcePathKey)) {
        std::string last = YVPathText::lastPathComponent(*path);
        if (!last.empty())
            return last;
    }
    return std::nullopt;
}

std::string describe(const json& record)
{
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

struct YVCommonData::NameMap
{
    // Spelt out: clang before 16 cannot make an aggregate from parentheses (the fuzzing builds use clang).
    NameMap(std::string (*path)(), bool (*write)(const json&), std::string_view key)
        : configPath(path), writeFile(write), localNameKey(key)
    {
    }

    std::string (*configPath)();
    bool (*writeFile)(const json&);
    std::string_view localNameKey;

    std::mutex mutex;
    json entries = json::object();
    // The per-user folder the entries belong to: another user's login starts from that user's file.
    std::string owner;

    // Whose entries are current: the per-user folder, looked up before the mutex is taken, as the lookup
    // reads the user defaults and may log, and neither may wait on this mutex. (The file itself is named
    // only when it is read: naming it creates it.)
    struct Place
    {
        std::string folder;
    };
    static Place place() { return {YVPreferences::newPersonalLogDirectory()}; }

    // The entries, loaded from the file when empty. The caller holds the mutex.
    json& load(const Place& where)
    {
        const std::string& folder = where.folder;
        if (folder != owner) {
            entries = json::object();
            owner = folder;
        }
        if (!entries.empty() || folder.empty())
            return entries;
        std::string bytes;
        if (!platform::readWholeFile(configPath(), bytes))
            return entries;
        json stored = platform::parseJson(bytes);
        if (stored.is_object() && !stored.empty())
            entries.update(stored);
        return entries;
    }

    // The local folder name stored under `key`.
    std::optional<std::string> localName(std::string_view key)
    {
        const Place where = place();
        std::lock_guard lock(mutex);
        const json& all = load(where);
        const auto it = all.find(key);
        return it == all.end() ? std::nullopt : localNameOfEntry(*it, localNameKey);
    }

    std::optional<std::string> displayName(std::string_view key)
    {
        const Place where = place();
        std::lock_guard lock(mutex);
        const json& all = load(where);
        const auto it = all.find(key);
        return it == all.end() ? std::nullopt : displayNameOfEntry(*it);
    }

    // The first entry, in map order, whose local folder name equals `name` ignoring case: its key and
    // display name.
    std::optional<std::pair<std::string, std::optional<std::string>>> findByLocalName(std::string_view name)
    {
        const Place where = place();
        std::lock_guard lock(mutex);
        for (const auto& [key, entry] : load(where).items()) {
            const auto local = localNameOfEntry(entry, localNameKey);
            if (local && YVPublicMethod::compareIsEqualWithSource(*local, name))
                return std::make_pair(key, displayNameOfEntry(entry));
        }
        return std::nullopt;
    }

    // Stores `entry` under `key` unless the entry there has the same local folder name already.
    void store(const std::string& key, json entry)
    {
        const Place where = place();
        std::lock_guard lock(mutex);
        json& all = load(where);
        const auto it = all.find(key);
        if (it != all.end()) {
            const auto existing = localNameOfEntry(*it, localNameKey);
            if (existing && YVPublicMethod::compareIsEqualWithSource(*existing, entry[localNameKey].get<std::string>()))
                return;
        }
        all[key] = std::move(entry);
        writeFile(all);
    }
};

// Never destroyed: the name maps are read on worker threads that may still run while the process exits.
YVCommonData& YVCommonData::sharedInstance()
{
    static platform::NoDestructor<YVCommonData> instance;
    return *instance;
}

YVCommonData::YVCommonData()
    : groups_(std::make_unique<NameMap>(&YVCommonTool::groupConfig, &YVCommonTool::writeGroupConfigTofile,
                                        YVGroupIdNameKey)),
      shares_(std::make_unique<NameMap>(&YVCommonTool::shareConfig, &YVCommonTool::writeShareConfigTofile,
                                        YVShareIdNameKey))
{
}

YVCommonData::~YVCommonData() = default;

json YVCommonData::groupNameDictionary()
{
    const NameMap::Place where = groups_->place();
    std::lock_guard lock(groups_->mutex);
    return groups_->load(where);
}

json YVCommonData::shareNameDictionary()
{
    const NameMap::Place where = shares_->place();
    std::lock_guard lock(shares_->mutex);
    return shares_->load(where);
}

// ---- Groups ----

namespace {

std::optional<std::string> groupDisplayName(const json& record)
{
    if (auto name = validText(record, YVGroupFolderNameKey))
        return name;
    return validText(record, YVDisplayNameKey);
}

} // namespace

void YVCommonData::addGroupDataWithDic(const json& record)
{
    const auto displayName = groupDisplayName(record);
    const auto groupId = validText(record, YVGroupIdKey);
    if (!displayName || !groupId)
        return;
    const std::string local = localFolderName(*displayName, *groupId);
    if (!isSafeFolderName(local)) {
        YVLogError(YVLogCategoryFileMigration, "group folder name is not a folder name: {}", describe(record));
        return;
    }
    const json& type = member(record, YVGroupFolderTypeKey);
    groups_->store(*groupId, json{{YVGroupIdNameKey, local},
                                  {YVDisplayNameKey, *displayName},
                                  {YVGroupFolderTypeKey, type.is_string() ? type.get<std::string>() : ""}});
}

std::optional<std::string> YVCommonData::getGroupNameAndIdWithDic(const json& record)
{
    const auto groupId = validText(record, YVGroupIdKey);
    if (!groupId)
        return std::nullopt;
    if (const auto displayName = groupDisplayName(record)) {
        std::string local = localFolderName(*displayName, *groupId);
        return isSafeFolderName(local) ? std::optional(local) : std::nullopt;
    }
    return groups_->localName(*groupId);
}

std::optional<std::string> YVCommonData::getGroupIdAndNameWithGroupId(std::string_view groupId)
{
    return groupId.empty() ? std::nullopt : groups_->localName(groupId);
}

std::optional<std::string> YVCommonData::getGroupNameWithGroupId(std::string_view groupId)
{
    return groupId.empty() ? std::nullopt : groups_->displayName(groupId);
}

std::optional<std::string> YVCommonData::getGroupNameWithGroupNameAndId(std::string_view localName)
{
    const auto found = groups_->findByLocalName(localName);
    return found ? found->second : std::nullopt;
}

std::optional<std::string> YVCommonData::getGroupIdWithGroupNameAndId(std::string_view localName)
{
    const auto found = groups_->findByLocalName(localName);
    return found ? std::optional(found->first) : std::nullopt;
}

bool YVCommonData::getIsMessageRoomWithGroupId(std::string_view groupId)
{
    const NameMap::Place where = groups_->place();
    std::lock_guard lock(groups_->mutex);
    const json& all = groups_->load(where);
    const auto it = all.find(groupId);
    return it != all.end() && it->is_object() && it->size() > 1 &&
           textOrEmpty(*it, YVGroupFolderTypeKey) == YVMessageRoomFolderType;
}

// ---- Shares ----

void YVCommonData::addShareDataWithDic(const json& record)
{
    const auto displayName = shareDisplayName(record);
    if (!displayName) {
        YVLogError(YVLogCategoryFileMigration, "name is valid with dictionary {}", describe(record));
        return;
    }
    const auto key = shareUniqueIDConfig(getShareIDWithDic(record));
    if (!key)
        return;
    const std::string local = localFolderName(*displayName, *key);
    if (!isSafeFolderName(local)) {
        YVLogError(YVLogCategoryFileMigration, "share folder name is not a folder name: {}", describe(record));
        return;
    }
    shares_->store(*key,
                   json{{YVShareIdNameKey, local},
                        {YVDisplayNameKey, *displayName},
                        {YVSharedFolderIdKey, textOrEmpty(member(record, YVMemberShareKey), YVSharedFolderIdKey)}});
}

void YVCommonData::updateShareRootName(std::string_view name, std::string_view withShareID)
{
    if (name.empty() || withShareID.empty())
        return;
    const std::string local = localFolderName(name, withShareID);
    if (!isSafeFolderName(local)) {
        YVLogError(YVLogCategoryFileMigration, "share folder name is not a folder name: {}", local);
        return;
    }
    const NameMap::Place where = shares_->place();
    std::lock_guard lock(shares_->mutex);
    json& all = shares_->load(where);
    const auto it = all.find(withShareID);
    if (it == all.end())
        return;
    const std::string folderId = it->size() > 1 ? textOrEmpty(*it, YVSharedFolderIdKey) : "";
    *it = json{{YVShareIdNameKey, local}, {YVDisplayNameKey, name}, {YVSharedFolderIdKey, folderId}};
    YVCommonTool::writeShareConfigTofile(all);
}

std::optional<std::string> YVCommonData::getShareNameAndIDWithDic(const json& record)
{
    const auto key = shareUniqueIDConfig(getShareIDWithDic(record));
    const auto displayName = shareDisplayName(record);
    if (displayName == YVSharedFolderName)
        return displayName;
    if (displayName) {
        if (!key) {
            YVLogWarn(YVLogCategoryFileMigration, "share id is empty with dictionary {}", describe(record));
            return displayName;
        }
        std::string local = localFolderName(*displayName, *key);
        return isSafeFolderName(local) ? std::optional(local) : std::nullopt;
    }
    YVLogWarn(YVLogCategoryFileMigration, "name is empty with dictionary {}", describe(record));
    return key ? shares_->localName(*key) : std::nullopt;
}

std::optional<std::string> YVCommonData::getShareNameWithShareNameAndID(std::string_view localName)
{
    const auto found = shares_->findByLocalName(localName);
    return found ? found->second : std::nullopt;
}

std::optional<std::string> YVCommonData::getShareIdWithShareNameAndID(std::string_view localName)
{
    const auto found = shares_->findByLocalName(localName);
    return found ? shareUniqueIDConfig(found->first) : std::nullopt;
}

std::optional<std::string> YVCommonData::getShareIdAndNameWithShareID(std::string_view shareId)
{
    const auto key = shareUniqueIDConfig(shareId);
    return key ? shares_->localName(*key) : std::nullopt;
}

std::optional<std::string> YVCommonData::shareUniqueIDConfig(std::string_view shareId) const
{
    if (shareId.empty())
        return std::nullopt;
    return shareId.starts_with('@') ? std::string(shareId) : "@" + std::string(shareId);
}

std::string YVCommonData::getShareIDWithDic(const json& record)
{
    std::string shareId = textOrEmpty(record, YVShareIdKey);
    return shareId.empty() ? getShareUniqueID(record) : shareId;
}

std::string YVCommonData::getShareUniqueID(const json& record)
{
    const std::int64_t ownerId = int64Value(member(member(record, YVMemberShareKey), YVOwnerIdKey));
    const std::int64_t resourceNo = int64Value(member(record, YVResourceNoKey));
    return YVStringAdditions::converTo62String(ownerId) + YVStringAdditions::converTo62String(resourceNo);
}
