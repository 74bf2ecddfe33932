#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// What the local scan learnt of each item's stored records (extended attributes) at its last pass, by the
// item's device, inode and change time. Any change of an attribute moves the change time, so an item whose
// inode and change time are those of the memo carries the records the memo names: the scan reads none of
// them again unless it needs a value (a share record, a group extension). Only the names' presence is kept,
// never a value or a name of the item. An item changed shortly before the scan read it is not kept: a change
// within the same clock tick would leave its change time as it was.
//
// Kept in one file beside the database; a missing, short or damaged file is an empty memo (the scan then
// reads every item's records, as without one). Written whole (temporary file, rename) and only when it
// differs from what was loaded.
class YVLocalScanMemo
{
public:
    enum Flag : std::uint32_t {
        PlaceholderMark = 1,
        PermissionRecord = 2,
        ShareRecord = 4,
        GroupExtension = 8,
    };

    struct Record
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t changeTime = 0; // nanoseconds since 1970
        std::uint32_t flags = 0;

        bool operator==(const Record&) const = default;
    };

    // How long before the scan an item's last change must lie for it to be kept.
    static constexpr std::int64_t kSettledNanoseconds = 2'000'000'000;

    YVLocalScanMemo() = default;
    static YVLocalScanMemo load(const std::string& file);

    // The flags of the item when its inode and change time are those kept, else nothing found (false).
    bool lookup(const struct stat& property, std::uint32_t& flags) const;
    static std::int64_t changeTimeOf(const struct stat& property);
    // Whether an item of this change time may be kept by a scan that began at `scanStart` (ns since 1970).
    static bool settled(const struct stat& property, std::int64_t scanStart);

    // Writes `records` as the memo of `file` unless they equal the loaded ones; false when writing failed.
    bool save(const std::string& file, std::vector<Record> records) const;

    std::size_t size() const { return records_.size(); }

private:
    // The index of the record of that device and inode; none: records_.size().
    std::size_t find(std::uint64_t device, std::uint64_t inode) const;
    void buildIndex();
    // Whether `records` (in any order, an inode maybe twice) are exactly the loaded ones.
    bool holdsExactly(const std::vector<Record>& records) const;

    std::vector<Record> records_; // sorted by device, then inode
    // Open addressing over records_ by device and inode: each slot a record's index + 1, 0 for none. A scan
    // looks every item up, which a search of the sorted records made a chain of cache misses each.
    std::vector<std::uint32_t> slots_;
};
