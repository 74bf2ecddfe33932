#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// One row of the file records table: the last-synced state of one item of the sync root. Names and
// paths are kept decomposed (NFD); resourceKey and fileTime as given. Empty strings are stored as NULL.
class YVFileInformationDB
{
public:
    static constexpr const char* tableName() { return "tb_file_info"; }
    static constexpr const char* tableNewName() { return "tbn_file_info"; }

    // Row identity; an insert leaves it to the database, a replace writes it.
    int32_t ID = 0;
    // "yyyy.MM.dd HH:mm:ss" in local time; empty for folders.
    std::string fileTime;
    std::string resourceKey;
    int64_t systemFileNumber = 0;
    int64_t fileSize = 0;
    int64_t isFolder = 0;
    int64_t isLocked = 0;
    int64_t storeState = 1;   // Online
    int64_t syncInfoType = 4; // Unknown
    int64_t virusType = 0;
    int64_t uploadCount = 0;
    // The server's content revision the synced file holds; 0 when not known (rows of earlier versions).
    int64_t revision = 0;

    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string_view name);
    const std::string& relativePath() const { return relativePath_; }
    void setRelativePath(std::string_view path);
    const std::string& parentPath() const { return parentPath_; }
    void setParentPath(std::string_view path);

    // "\nrelativePath: .., date: .., size: .., storeState: .., resourceKey: .." for log lines.
    std::string description() const;

    bool operator==(const YVFileInformationDB&) const = default;

private:
    std::string fileName_;
    std::string relativePath_;
    std::string parentPath_;
};

// The number of file records in all and of each sync target (0 to 3), read in one pass over the table.
struct YVFileRecordCounts
{
    int64_t all = 0;
    std::array<int64_t, 4> byTarget{};
};
