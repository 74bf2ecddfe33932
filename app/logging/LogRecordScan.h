#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// Finds the records of a day file by their framing alone, without the key: a record is a header with the
// magic, a sequence of 0, two equal hours of a day and the payload length, then the payload and the end
// byte. A writer killed in the middle of a record leaves a torn one that frames none; the scan tells where
// the whole records end and where the next one starts after bytes that frame none.
class LogRecordScan
{
public:
    // Reads up to `count` bytes at `offset` into `into` and answers how many it read.
    using Read = std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t count)>;

    LogRecordScan(Read read, std::uint64_t size);
    // Over bytes in memory (the reader of the collection side).
    static LogRecordScan overBytes(std::string_view bytes);

    // The length of the record that starts at `offset`; 0 when the bytes there frame none.
    std::uint64_t recordAt(std::uint64_t offset) const;
    // The first offset at or after `from` where a record starts; the size when there is none.
    std::uint64_t nextRecord(std::uint64_t from) const;
    // Where the last whole record ends: records after unframed bytes count too, a torn tail does not.
    std::uint64_t wholeRecordsEnd() const;

    // Cuts a torn tail off the day file at `path`, so that the next record starts on a boundary. A file
    // that is missing or holds no torn tail is left alone; false when the cut failed.
    static bool cutTornTail(const char* path);

private:
    Read read_;
    std::uint64_t size_;
};
