/*
 * Walks the framed records of a day file and cuts off what follows the last whole one. cutTornTail
 * looks at the last 64 KiB first, and only when no record found there ends on the file's last byte
 * does it scan from the start through a window. Both ways judge a record with recordAt, which
 * reads through a callback, so the same walk serves memory and files. The descriptor must stay
 * open as long as the scan reads.
 */
#include "app/logging/LogRecordScan.h"

#include "app/logging/LogCrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSearchChunk = 64 * 1024;
constexpr std::uint8_t kHoursInDay = 24;

std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Reads of the scan through one window of the file: a walk from record to record reads each header and
// end byte, mostly from the window already read.
class WindowedRead
{
public:
    explicit WindowedRead(int fd) : fd_(fd), window_(kSearchChunk) {}
    // A request outside the window refills it from the asked offset. With bytes 0 to 65535 held, 9
    // bytes at 65530 would end past the window, so it restarts at 65530. Near the end of the file
    // fewer bytes come back than were asked for, and a failed pread counts as 0.
    std::size_t operator()(std::uint64_t offset, std::uint8_t* into, std::size_t count)
    {
        if (count > window_.size())
            return readAt(offset, into, count);
        if (offset < start_ || offset + count > start_ + held_) {
            start_ = offset;
            held_ = readAt(offset, window_.data(), window_.size());
        }
        const std::size_t got = std::min<std::uint64_t>(count, start_ + held_ - offset);
        std::memcpy(into, window_.data() + (offset - start_), got);
        return got;
    }

private:
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const
    {
        const auto got = ::pread(fd_, into, count, static_cast<off_t>(offset));
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }

    int fd_;
    std::vector<std::uint8_t> window_;
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
};

class OpenFile
{
public:
    explicit OpenFile(const char* path) : fd_(::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW)) {}
    ~OpenFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether the file's last bytes are one whole record. The walk from the start would end there too (records
// after unframed bytes count): a day file grows all day, and each start looks only at its end unless the end
// frames no record.
bool endsWithWholeRecord(int fd, std::uint64_t size)
{
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSearchChunk));
    std::string tail(length, '\0');
    if (::pread(fd, tail.data(), length, static_cast<off_t>(size - length)) != static_cast<ssize_t>(length))
        return false;
    const LogRecordScan scan = LogRecordScan::overBytes(tail);
    // Backwards from the last byte; a candidate counts only when its length reaches exactly to the
    // end: in a 1000-byte tail, a record at 900 must be 100 long. One that began before the tail
    // is left to the full scan.
    for (std::size_t at = length; at-- > 0;) {
        if (static_cast<std::uint8_t>(tail[at]) == LogCrypt::kMagic && scan.recordAt(at) == length - at)
            return true;
    }
    return false;
}

} // namespace

LogRecordScan::LogRecordScan(Read read, std::uint64_t size) : read_(std::move(read)), size_(size) {}

LogRecordScan LogRecordScan::overBytes(std::string_view bytes)
{
    // The lambda holds the view, not a copy of the bytes, so they must outlive the scan.
    return LogRecordScan(
        [bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
            if (offset >= bytes.size())
                return 0;
            const std::size_t got = std::min<std::size_t>(count, bytes.size() - offset);
            std::memcpy(into, bytes.data() + offset, got);
            return got;
        },
        bytes.size());
}

std::uint64_t LogRecordScan::recordAt(std::uint64_t offset) const
{
    constexpr std::size_t kHeader = LogCrypt::headerLength();
    if (offset >= size_ || size_ - offset < kHeader + LogCrypt::tailLength())
        return 0;
    std::array<std::uint8_t, kHeader> header{};
    if (read_(offset, header.data(), header.size()) != header.size())
        return 0;
    if (header[0] != LogCrypt::kMagic || header[1] != 0 || header[2] != 0 || header[3] >= kHoursInDay ||
        header[3] != header[4])
        return 0;
    const std::uint32_t payload = littleEndian32(header.data() + 5);
    // A zlib stream is never empty.
    if (payload == 0)
        return 0;
    // Summed in 64 bits: a damaged length near 4 GiB could wrap in 32 bits and pass the size
    // check.
    const std::uint64_t total = kHeader + std::uint64_t(payload) + LogCrypt::tailLength();
    if (size_ - offset < total)
        return 0;
    std::uint8_t end = 1;
    if (read_(offset + total - 1, &end, 1) != 1 || end != LogCrypt::kEndByte)
        return 0;
    return total;
}

std::uint64_t LogRecordScan::nextRecord(std::uint64_t from) const
{
    std::vector<std::uint8_t> chunk(kSearchChunk);
    for (std::uint64_t at = from; at < size_;) {
        const std::size_t got = read_(at, chunk.data(), chunk.size());
        if (got == 0)
            break;
        // The chunk is a separate buffer because recordAt reads through the same read_ and may
        // move its window. A magic byte alone proves nothing, as a payload may contain it too.
        for (std::size_t index = 0; index < got; ++index) {
            if (chunk[index] == LogCrypt::kMagic && recordAt(at + index) > 0)
                return at + index;
        }
        at += got;
    }
    return size_;
}

std::uint64_t LogRecordScan::wholeRecordsEnd() const
{
    std::uint64_t end = 0;
    std::uint64_t at = 0;
    while (at < size_) {
        const std::uint64_t length = recordAt(at);
        // With a record in bytes 0 to 99 and 30 torn bytes behind it, the search from 101 returns
        // the size, 130, and end stays 100. Had a whole record followed the torn bytes, end would
        // move past it.
        if (length == 0) {
            at = nextRecord(at + 1);
            continue;
        }
        at += length;
        end = at;
    }
    return end;
}

bool LogRecordScan::cutTornTail(const char* path)
{
    const OpenFile file(path);
    struct stat info
    {
    };
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return true;
    if (endsWithWholeRecord(file.fd(), static_cast<std::uint64_t>(info.st_size)))
        return true;
    // Shared because std::function copies its callable, and the copies must use one window.
    auto window = std::make_shared<WindowedRead>(file.fd());
    const LogRecordScan scan([window](std::uint64_t offset, std::uint8_t* into,
                                      std::size_t count) { return (*window)(offset, into, count); },
                             static_cast<std::uint64_t>(info.st_size));
    // Stays 0 when no record is whole, which empties the file.
    const std::uint64_t end = scan.wholeRecordsEnd();
    if (end == static_cast<std::uint64_t>(info.st_size))
        return true;
    return ::ftruncate(file.fd(), static_cast<off_t>(end)) == 0;
}
