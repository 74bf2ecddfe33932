#pragma once

#include "app/database/YVSyncFailCode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One row of the failed items table: an item whose sync failed, the sync job that failed and its fail
// code. Paths are kept decomposed (NFD); a new record has every number 0 and every string empty.
class YVFailItemInfo
{
public:
    static constexpr const char* tableName() { return "tb_sync_failItem"; }
    static constexpr const char* tableNewName() { return "tbn_sync_failItem"; }

    int32_t ID = 0;
    // The sync job of the task that failed.
    int32_t syncNo = 0;
    // The item's root folder kind.
    int64_t syncType = 0;
    YVSyncFailCode errCode = 0;
    int32_t isDir = 0;
    std::string resourceKey;
    std::string parentResourceKey;
    // Seconds since 1970 of the failure.
    double lastTime = 0;
    // The local file number (inode).
    int64_t fileNumber = 0;

    const std::string& localPath() const { return localPath_; }
    void setLocalPath(std::string_view path);
    const std::string& serverPath() const { return serverPath_; }
    void setServerPath(std::string_view path);

    // An unknown failure, retried on its own.
    bool isAutoRetry() const { return errCode == kYVSyncFailCodeUnknown; }
    const std::string& getKeyPath() const { return localPath_; }

    // The class and identity of the record for log lines.
    std::string description() const;

    // The text shown for a fail code; nullopt for a code shown without text (40). The job only matters
    // for code 42, whose text names the download filter for the jobs Download and Store.
    static std::optional<std::string> getMsgFromCode(YVSyncFailCode code, int64_t syncJob);

private:
    std::string localPath_;
    std::string serverPath_;
};
