#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One row of the sync-folder configuration table: a synchronised folder or file setting of the user
// and the time of the last completed sync. Paths are kept decomposed (NFD); a new record has every
// number 0 and every string empty (stored as NULL).
class YVLocalSyncInfo
{
public:
    static constexpr const char* tableName() { return "tb_sync_conf_local_info"; }
    static constexpr const char* tableNewName() { return "tbn_sync_conf_local_info"; }

    int32_t ID() const { return id_; }
    // Setting the id also sets the stored sync number.
    void setID(int32_t id)
    {
        id_ = id;
        storedSyncNo_ = id;
    }
    // The sync number always reads as the id (and is stored as it when the two differ): a row is
    // written with its id as sync number, so lookups by sync number match either column.
    int32_t syncNo() const
    {
        storedSyncNo_ = id_;
        return id_;
    }
    void setSyncNo(int32_t syncNo) { storedSyncNo_ = syncNo; }
    // The stored sync number as it is, without reading it through syncNo().
    int32_t storedSyncNo() const { return storedSyncNo_; }

    int32_t isDir = 0;
    int64_t syncInfoType = 0;
    // Seconds since 1970 of the last completed sync; 0 when none.
    double lastTime = 0;
    std::string resourceKey;
    std::string topic;
    std::string sharedFolderId;

    const std::string& localPath() const { return localPath_; }
    void setLocalPath(std::string_view path);
    const std::string& serverPath() const { return serverPath_; }
    void setServerPath(std::string_view path);

    // "localpath : ..\r\nserverpath : ..\r\nsyncno : ..\r\nsyncType : ..\r\ntime : .." for log lines.
    std::string description() const;

private:
    int32_t id_ = 0;
    mutable int32_t storedSyncNo_ = 0;
    std::string localPath_;
    std::string serverPath_;
};
