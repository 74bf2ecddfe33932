/*
 * Remembers between scans which stored records each item carried, keyed by device and inode, and
 * trusts an entry only while the item's change time is the one kept. Loading checks the whole file
 * before using it, then builds a hash index over the sorted records, and lookups answer from that
 * index. Saving compares the new scan's records with the loaded ones first and leaves the file
 * alone when they agree. It does not update the object, which goes on holding what was loaded.
 */
#include "app/synctree/build/YVLocalScanMemo.h"

#include "platform/core/StableHash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

namespace {

constexpr char kMagic[8] = {'Y', 'V', 'S', 'C', 'A', 'N', '0', '1'};
// device, inode, change time, flags: 28 bytes a record, in the machine's byte order (the file never leaves it).
constexpr std::size_t kRecordSize = 8 + 8 + 8 + 4;
// The header is the magic and a 64-bit record count, the trailer a 64-bit checksum: a file of one
// record has 16 + 28 + 8 = 52 bytes.
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
constexpr std::size_t kTrailerSize = 8;

bool readAll(int fd, std::string& into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data, so the next one goes on from `done`; a result of
        // 0 counts as failure, or the loop might not end.
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Change time and flags stay out of the order, so records of one inode end up adjacent, as the
// std::unique in save needs.
bool before(const YVLocalScanMemo::Record& a, const YVLocalScanMemo::Record& b)
{
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
}

std::size_t slotOf(std::uint64_t device, std::uint64_t inode, std::size_t mask)
{
    std::uint64_t mixed = inode ^ (device * 0x9E3779B97F4A7C15ull);
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(mixed ^ (mixed >> 31)) & mask;
}

template <class T> void put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copied bytewise because records are not aligned: the second one starts at offset 16 + 28 = 44,
// no multiple of 8.
template <class T> T take(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

YVLocalScanMemo YVLocalScanMemo::load(const std::string& file)
{
    YVLocalScanMemo memo;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return memo;
    std::string data;
    const bool read = readAll(fd, data);
    ::close(fd);
    if (!read || data.size() < kHeaderSize + kTrailerSize || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
        return memo;
    const auto count = take<std::uint64_t>(data.data() + sizeof kMagic);
    const std::size_t body = data.size() - kHeaderSize - kTrailerSize;
    // The count must agree with the file's real size before it is used, so a damaged count cannot
    // drive the reserve below.
    if (count != body / kRecordSize || body % kRecordSize != 0 ||
        take<std::uint64_t>(data.data() + data.size() - kTrailerSize) !=
            platform::fnv1a64(std::string_view(data.data(), data.size() - kTrailerSize)))
        return memo;
    memo.records_.reserve(count);
    for (const char* at = data.data() + kHeaderSize; at < data.data() + kHeaderSize + body; at += kRecordSize)
        memo.records_.push_back({take<std::uint64_t>(at), take<std::uint64_t>(at + 8), take<std::int64_t>(at + 16),
                                 take<std::uint32_t>(at + 24)});
    // A file written by hand out of order would answer wrongly: it is taken only sorted.
    if (!std::is_sorted(memo.records_.begin(), memo.records_.end(), before) ||
        memo.records_.size() >= std::numeric_limits<std::uint32_t>::max())
        memo.records_.clear();
    memo.buildIndex();
    return memo;
}

void YVLocalScanMemo::buildIndex()
{
    slots_.clear();
    if (records_.empty())
        return;
    // The capacity is a power of two, so that `mask` can wrap a slot number, and at least twice
    // the record count: 8 records get 16 slots, 9 get 32. Half the slots or more stay 0, which is
    // what ends the probing here and in find.
    std::size_t capacity = 16;
    while (capacity < 2 * records_.size())
        capacity *= 2;
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t index = 0; index < records_.size(); ++index) {
        std::size_t slot = slotOf(records_[index].device, records_[index].inode, mask);
        while (slots_[slot] != 0)
            slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(index + 1);
    }
}

std::size_t YVLocalScanMemo::find(std::uint64_t device, std::uint64_t inode) const
{
    if (slots_.empty())
        return records_.size();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = slotOf(device, inode, mask); slots_[slot] != 0; slot = (slot + 1) & mask) {
        const Record& record = records_[slots_[slot] - 1];
        if (record.device == device && record.inode == inode)
            return slots_[slot] - 1;
    }
    return records_.size();
}

bool YVLocalScanMemo::holdsExactly(const std::vector<Record>& records) const
{
    if (records.size() < records_.size())
        return false;
    // Repeats are counted once: with A and B loaded, the scan's A, A, B match, while A, A pass the
    // size test but reach only one distinct record and fail.
    std::vector<bool> matched(records_.size());
    std::size_t distinct = 0;
    for (const Record& record : records) {
        const std::size_t index = find(record.device, record.inode);
        if (index == records_.size() || records_[index] != record)
            return false;
        if (!matched[index]) {
            matched[index] = true;
            ++distinct;
        }
    }
    return distinct == records_.size();
}

std::int64_t YVLocalScanMemo::changeTimeOf(const struct stat& property)
{
    return static_cast<std::int64_t>(property.st_ctim.tv_sec) * 1'000'000'000 + property.st_ctim.tv_nsec;
}

bool YVLocalScanMemo::settled(const struct stat& property, std::int64_t scanStart)
{
    // The limit itself is refused: for a scan begun at second 10, a change at exactly second 8 is
    // too recent.
    return changeTimeOf(property) < scanStart - kSettledNanoseconds;
}

bool YVLocalScanMemo::lookup(const struct stat& property, std::uint32_t& flags) const
{
    const std::size_t index =
        find(static_cast<std::uint64_t>(property.st_dev), static_cast<std::uint64_t>(property.st_ino));
    if (index == records_.size() || records_[index].changeTime != changeTimeOf(property))
        return false;
    flags = records_[index].flags;
    return true;
}

bool YVLocalScanMemo::save(const std::string& file, std::vector<Record> records) const
{
    // A scan that found everything as it was (the common start) needs neither the sort nor the write.
    if (holdsExactly(records))
        return true;
    std::sort(records.begin(), records.end(), before);
    // One inode seen twice (a hard link listed in two folders) keeps its first record.
    records.erase(
        std::unique(records.begin(), records.end(),
                    [](const Record& a, const Record& b) { return a.device == b.device && a.inode == b.inode; }),
        records.end());
    // Reached when an inode came twice with differing records, which holdsExactly refuses, and the
    // one kept equals the loaded one.
    if (records == records_)
        return true;
    std::string data(kMagic, sizeof kMagic);
    data.reserve(kHeaderSize + records.size() * kRecordSize + kTrailerSize);
    put<std::uint64_t>(data, records.size());
    for (const Record& record : records) {
        put(data, record.device);
        put(data, record.inode);
        put(data, record.changeTime);
        put(data, record.flags);
    }
    // The checksum is computed before it is appended, so it covers the magic, the count and the
    // records, the same range load hashes.
    put<std::uint64_t>(data, platform::fnv1a64(data));
    const std::string temporary = file + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data);
    // The close comes first so that the descriptor is released even after a failed write; the
    // rename runs only when both succeeded. Until then the previous file stays in place under its
    // name.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
