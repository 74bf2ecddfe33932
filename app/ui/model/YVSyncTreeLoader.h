#pragma once

#include "app/database/YVLocalSyncInfo.h"
#include "app/ui/model/YVSyncTreeRecord.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The selective-sync tree's server side: the records of a tab's first level and of one folder's level,
// fetched through the server data model and built into records. Blocking; runs on worker threads and
// touches no record of a shown tree.
class YVSyncTreeLoader
{
public:
    using ConfigList = std::vector<YVLocalSyncInfo>;

    // A server record (and its "children", for a virtual record) of the target's tab as a tree record; the
    // share map's answers are looked up here for a shared folder's records, the group map's for a group's
    // or shared drive's.
    static std::unique_ptr<TreeRecord> recordFromJson(const nlohmann::json& record, YVSyncTarget target);
    static std::vector<std::unique_ptr<TreeRecord>> recordsFromJson(const nlohmann::json& list, YVSyncTarget target);

    // The tab's root with its first level; the shared folders' records join the share map, the group
    // and shared-drive records the group map.
    static std::unique_ptr<TreeRecord> loadRoot(YVSyncTarget target, const ConfigList& rows);

    struct LevelRequest
    {
        YVSyncTarget target = YVSyncTarget::Personal;
        std::string path;
        std::string resourceKey;
        // The record's group id, or on the shared-folder tab its share key.
        std::string groupId;
        YVCheckStatus state = YVCheckStatus::Off;
    };
    struct Level
    {
        std::vector<std::unique_ptr<TreeRecord>> records;
        // The listing left out records the user does not own.
        bool subFolderNoPermission = false;
    };
    static Level loadLevel(const LevelRequest& request, const ConfigList& rows);
};
