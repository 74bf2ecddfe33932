/*
 * Connects curl's callbacks to one Transfer: header lines become its status and fields, content
 * goes to memory or the partial file, and file bodies are read in ranges. The sink is chosen at
 * the first content, when the status and fields are known. Failures are kept as a NetworkError
 * beside the abort value curl gets, which alone would not tell the cause. Moving bytes renew the
 * activity time.
 */
#include "platform/http/HttpTransfer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform::httpdetail {

namespace {

// The next bytes of the range: their count, 0 at its end, CURL_READFUNC_ABORT on a failure.
size_t readRange(FileRange& range, char* buffer, size_t capacity)
{
    const std::int64_t left = range.length - range.sent;
    if (left <= 0)
        return 0;
    // Capped at the range's end: with 100 bytes left and room for 65536, 100 are asked for, so
    // data appended to the file later is not sent.
    const size_t wanted = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(capacity)));
    ssize_t got;
    do {
        // `pread` takes the offset with the call, here start 1000 and 200 sent giving 1200, so a
        // rewind has to change `sent` alone.
        got = ::pread(range.fd.get(), buffer, wanted, range.start + range.sent);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        *range.error = NetworkError::posix(errno);
        return CURL_READFUNC_ABORT;
    }
    // The file ended before the range did. Returning 0 here would look to curl like the regular
    // end of the body.
    if (got == 0) {
        *range.error = NetworkError::network(NetworkErrorCode::RequestBodyStreamExhausted, range.shrunk);
        return CURL_READFUNC_ABORT;
    }
    range.sent += got;
    return static_cast<size_t>(got);
}

int seekRange(FileRange& range, curl_off_t offset, int origin)
{
    // Offsets count from the range's start, not the file's. Curl seeks back when it has to send a
    // body again; an offset equal to the length is valid and makes the next read return 0.
    if (origin != SEEK_SET || offset < 0 || offset > range.length)
        return CURL_SEEKFUNC_CANTSEEK;
    range.sent = offset;
    return CURL_SEEKFUNC_OK;
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        // A write may take fewer bytes than asked, so the loop goes on with the rest. On false,
        // `errno` is still that of the failed write, for the caller to read.
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::optional<std::int64_t> openRegularFile(const std::filesystem::path& file, UniqueFd& fd,
                                            std::optional<NetworkError>& error)
{
    fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info
    {
    };
    int failure = 0;
    // `errno` belongs to whichever call failed, as `fstat` is skipped without a descriptor.
    if (!fd || ::fstat(fd.get(), &info) != 0)
        failure = errno;
    else if (!S_ISREG(info.st_mode))
        failure = EISDIR;
    if (failure == 0)
        return static_cast<std::int64_t>(info.st_size);
    error =
        NetworkError::network(failure == ENOENT ? NetworkErrorCode::FileDoesNotExist : NetworkErrorCode::CannotOpenFile,
                              std::strerror(failure));
    return std::nullopt;
}

size_t onPartRead(char* buffer, size_t size, size_t count, void* user)
{
    return readRange(*static_cast<FileRange*>(user), buffer, size * count);
}

int onPartSeek(void* user, curl_off_t offset, int origin)
{
    return seekRange(*static_cast<FileRange*>(user), offset, origin);
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // Each path returns the full length, since a smaller count would make curl end the transfer; a
    // line without a colon is skipped instead.
    const size_t length = size * count;
    transfer.touch();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 100-continue or a redirect): only the last one counts.
        transfer.fields.clear();
        const auto space = line.find(' ');
        long status = 0;
        // "HTTP/1.1 206 Partial Content" is read from after the first blank up to the next one,
        // giving 206. A line without a number leaves 0.
        if (space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        transfer.response.status = status;
        return length;
    }
    if (line.empty())
        return length;
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation: joined to the field before it with one blank.
        if (!transfer.fields.empty()) {
            const auto start = line.find_first_not_of(" \t");
            if (start != std::string_view::npos)
                transfer.fields.back().second += " " + std::string(line.substr(start));
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    transfer.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
}

bool chooseSink(Transfer& transfer)
{
    transfer.sinkChosen = true;
    const long status = transfer.response.status;
    if (!transfer.request.download || status < 200 || status >= 300)
        return true;
    const auto partial = transfer.request.download->partialPath();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    std::int64_t start = 0;
    // With 5000 bytes kept, a 206 starting at 5000 is written on from there; one that starts
    // elsewhere or lacks the field would damage the file and is refused. A 200 to the same request
    // brings the whole content, so the file is emptied first.
    if (status == 206 && transfer.resumeOffset > 0) {
        const auto rangeStart = contentRangeStart(transfer.fieldValue("Content-Range").value_or(""));
        if (rangeStart != transfer.resumeOffset) {
            transfer.localError = NetworkError::network(NetworkErrorCode::BadServerResponse,
                                                        "the answer does not continue the partial file");
            return false;
        }
        start = transfer.resumeOffset;
    } else {
        flags |= O_TRUNC;
    }
    transfer.downloadFd = UniqueFd(::open(partial.c_str(), flags, 0666));
    if (!transfer.downloadFd) {
        transfer.localError = NetworkError::posix(errno);
        return false;
    }
    if (start > 0 && ::lseek(transfer.downloadFd.get(), start, SEEK_SET) < 0) {
        transfer.localError = NetworkError::posix(errno);
        return false;
    }
    if (start == 0 && ::ftruncate(transfer.downloadFd.get(), 0) != 0) {
        transfer.localError = NetworkError::posix(errno);
        return false;
    }
    transfer.toFile = true;
    transfer.fileBytes = start;
    return true;
}

size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.touch();
    // Returning 0 for a non-empty block makes curl end the transfer with a write error; the reason
    // stays in `localError`.
    if (!transfer.sinkChosen && !chooseSink(transfer))
        return 0;
    if (transfer.toFile) {
        if (!writeAll(transfer.downloadFd.get(), data, length)) {
            transfer.localError = NetworkError::posix(errno);
            return 0;
        }
        transfer.fileBytes += static_cast<std::int64_t>(length);
        return length;
    }
    // Tested before the append, so the body stays within the limit: at 900 of 1000 bytes a block
    // of 100 is taken and one of 101 refused.
    if (static_cast<std::int64_t>(transfer.response.body.size() + length) > transfer.request.maxMemoryBody) {
        transfer.localError =
            NetworkError::network(NetworkErrorCode::DataLengthExceedsMaximum, "the answer is too large");
        return 0;
    }
    transfer.response.body.append(data, length);
    return length;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t got = readRange(transfer.body, buffer, size * count);
    // The abort value is a positive number too, so it needs its own test to not count as activity.
    if (got > 0 && got != CURL_READFUNC_ABORT)
        transfer.touch();
    return got;
}

int onSeek(void* user, curl_off_t offset, int origin)
{
    return seekRange(static_cast<Transfer*>(user)->body, offset, origin);
}

int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // Curl also calls this while nothing moves, so only a changed count renews the activity time;
    // otherwise a stalled transfer would look alive.
    if (upNow != transfer.lastUp) {
        transfer.lastUp = upNow;
        transfer.touch();
        // A total of 0 means curl does not know it, which the listener gets as -1.
        if (transfer.request.uploadProgress && (upNow > 0 || upTotal > 0))
            transfer.request.uploadProgress(upNow, upTotal > 0 ? upTotal : -1);
    }
    if (downNow != transfer.lastDown) {
        transfer.lastDown = downNow;
        transfer.touch();
        if (transfer.request.downloadProgress && (downNow > 0 || downTotal > 0))
            transfer.request.downloadProgress(downNow, downTotal > 0 ? downTotal : -1);
    }
    // A non-zero answer makes curl abort, which is how a cancel reaches a running transfer.
    return transfer.task->isCancelled() ? 1 : 0;
}

} // namespace platform::httpdetail
