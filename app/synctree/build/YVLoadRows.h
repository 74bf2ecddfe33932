#pragma once

#include "app/database/YVFileInformationDB.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The file records of one local load, held while the scan matches them against the disk. A record of the
// database keeps five heap strings beside its numbers; here a row's texts lie side by side in large shared
// blocks, and its name and parent path only when they are not the ones its path names. record() gives a
// row back whole, as it was added.
class YVLoadRows
{
public:
    class Row
    {
    public:
        std::string_view relativePath() const { return {text_, pathSize_}; }
        std::string_view resourceKey() const { return {text_ + pathSize_, keySize_}; }
        std::string_view fileTime() const { return {text_ + pathSize_ + keySize_, timeSize_}; }
        std::string_view fileName() const;
        std::string_view parentPath() const;

        std::int32_t id = 0;
        std::int64_t systemFileNumber = 0;
        std::int64_t fileSize = 0;
        std::int64_t isFolder = 0;
        std::int64_t isLocked = 0;
        std::int64_t storeState = 0;
        std::int64_t syncInfoType = 0;
        std::int64_t virusType = 0;
        std::int64_t uploadCount = 0;
        std::int64_t revision = 0;

    private:
        friend class YVLoadRows;
        static constexpr std::uint32_t kFromPath = UINT32_MAX;

        std::string_view ownText(std::size_t offset, std::uint32_t size) const
        {
            return {text_ + pathSize_ + keySize_ + timeSize_ + offset, size};
        }

        const char* text_ = nullptr;
        std::uint32_t pathSize_ = 0;
        std::uint32_t keySize_ = 0;
        std::uint32_t timeSize_ = 0;
        // kFromPath when the path's last component (its parent) is the record's own.
        std::uint32_t nameSize_ = kFromPath;
        std::uint32_t parentSize_ = kFromPath;
    };

    YVLoadRows() = default;
    YVLoadRows(YVLoadRows&&) noexcept = default;
    YVLoadRows& operator=(YVLoadRows&&) noexcept = default;

    void reserve(std::size_t count) { rows_.reserve(count); }
    void add(const YVFileInformationDB& record);
    void clear();

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& operator[](std::size_t at) const { return rows_[at]; }
    std::vector<Row>::const_iterator begin() const { return rows_.begin(); }
    std::vector<Row>::const_iterator end() const { return rows_.end(); }

    static YVFileInformationDB record(const Row& row);

private:
    char* place(std::size_t size);

    static constexpr std::size_t kBlockSize = 256 * 1024;

    std::vector<Row> rows_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockFree_ = 0;
    char* blockEnd_ = nullptr;
};
