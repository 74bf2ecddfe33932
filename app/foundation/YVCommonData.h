#pragma once

// The group and share name maps: for every group folder, shared drive and shared root folder of the
// sync root, its local folder name (which carries the server identity, so that two folders with the
// same display name never collide), its display name and a few attributes. Each map is kept in a JSON
// file of the logged-in user's per-user folder ("GroupConfig.txt", "ShareConfig.txt") and rewritten
// whole on every change.
//
// Entries come in two forms and every reader accepts both: the current one with three keys
// ({"groupIdName"|"shareIdName": local name, "name": display name, "groupFolderType"|"sharedFolderId"})
// and an older one with one key ({display name: local name}). New entries are always current.
//
// Thread-safe: each map has its own lock, held while its file is read or written.

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Keys of the map entries and of the server records they are made from.
inline constexpr std::string_view YVGroupIdNameKey = "groupIdName";
inline constexpr std::string_view YVShareIdNameKey = "shareIdName";
inline constexpr std::string_view YVDisplayNameKey = "name";
inline constexpr std::string_view YVGroupFolderTypeKey = "groupFolderType";
inline constexpr std::string_view YVSharedFolderIdKey = "sharedFolderId";
inline constexpr std::string_view YVGroupIdKey = "groupId";
inline constexpr std::string_view YVGroupFolderNameKey = "groupFolderName";
inline constexpr std::string_view YVRemoteNameKey = "remoteName";
inline constexpr std::string_view YVResourcePathKey = "resourcePath";
inline constexpr std::string_view YVShareIdKey = "shareId";
inline constexpr std::string_view YVResourceNoKey = "resourceNo";
inline constexpr std::string_view YVMemberShareKey = "memberShare";
inline constexpr std::string_view YVOwnerIdKey = "ownerId";
// The folder type of a group folder that belongs to a message room.
inline constexpr std::string_view YVMessageRoomFolderType = "MESSAGE";

namespace platform {
template <typename T> class NoDestructor;
}

class YVCommonData
{
public:
    static YVCommonData& sharedInstance();
    ~YVCommonData();
    YVCommonData(const YVCommonData&) = delete;
    YVCommonData& operator=(const YVCommonData&) = delete;

    // Copies of the maps (group id -> entry, share key -> entry), loaded from their files when empty.
    nlohmann::json groupNameDictionary();
    nlohmann::json shareNameDictionary();

    // --- Groups: records with "groupId", "groupFolderName" or "name", and "groupFolderType" ---

    // Adds or replaces the group's entry; an unchanged local folder name (ignoring case) writes nothing.
    void addGroupDataWithDic(const nlohmann::json& record);
    // Display name + group id + ".localized" when the record has a display name, else the map's entry.
    std::optional<std::string> getGroupNameAndIdWithDic(const nlohmann::json& record);
    std::optional<std::string> getGroupIdAndNameWithGroupId(std::string_view groupId);     // local name
    std::optional<std::string> getGroupNameWithGroupId(std::string_view groupId);          // display name
    std::optional<std::string> getGroupNameWithGroupNameAndId(std::string_view localName); // display name
    std::optional<std::string> getGroupIdWithGroupNameAndId(std::string_view localName);   // group id
    bool getIsMessageRoomWithGroupId(std::string_view groupId);

    // --- Shares: records with "remoteName", "resourcePath", "shareId", "resourceNo", "memberShare" ---

    void addShareDataWithDic(const nlohmann::json& record);
    // Renames the display name of an existing entry (`withShareID` is the share key).
    void updateShareRootName(std::string_view name, std::string_view withShareID);
    // The local folder name of the record, its bare display name when it has no share id, or the map's
    // entry when it has no display name.
    std::optional<std::string> getShareNameAndIDWithDic(const nlohmann::json& record);
    std::optional<std::string> getShareNameWithShareNameAndID(std::string_view localName); // display name
    std::optional<std::string> getShareIdWithShareNameAndID(std::string_view localName);   // share key
    std::optional<std::string> getShareIdAndNameWithShareID(std::string_view shareId);     // local name
    // "@" + the share id unless it starts with "@" already; nothing for an empty id.
    std::optional<std::string> shareUniqueIDConfig(std::string_view shareId) const;

    // The record's "shareId" when it is not empty, else its unique id.
    static std::string getShareIDWithDic(const nlohmann::json& record);
    // Base-62 of "memberShare"."ownerId" followed by base-62 of "resourceNo" (each empty when below 1).
    static std::string getShareUniqueID(const nlohmann::json& record);

private:
    friend class platform::NoDestructor<YVCommonData>;
    YVCommonData();
    struct NameMap;
    std::unique_ptr<NameMap> groups_;
    std::unique_ptr<NameMap> shares_;
};
