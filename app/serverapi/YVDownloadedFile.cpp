#include "app/serverapi/YVDownloadedFile.h"

#include "app/logging/YVLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The prefix of the hidden sibling that a download from another file system is copied to.
constexpr const char* kSiblingPattern = ".yvdownload-XXXXXX";
constexpr std::size_t kCopyBlock = 1 << 20;

class Fd
{
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

timespec timespecOf(YVDownloadedFile::Date date)
{
    const auto sinceEpoch = date.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// Sets the modification date of an open file; the access date stays.
bool setModificationDate(int fd, YVDownloadedFile::Date date)
{
    const timespec times[2] = {{0, UTIME_OMIT}, timespecOf(date)};
    return ::futimens(fd, times) == 0;
}

// The name is one the file system refuses (too long, not encodable, not allowed).
bool isNameError(int error)
{
    return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL;
}

std::int64_t failCodeOfMoveError(int error)
{
    return isNameError(error) ? YVDownloadedFile::kInvalidFileName : YVDownloadedFile::kCannotPlaceFile;
}

void logMoveFailure(const std::string& tempPath, const std::string& localPath, int error)
{
    YVLogError(YVLogCategoryFileDownload,
               "move file failed after success download!\ntempPath: {}\nlocalPath: {}\nerror: {}", tempPath, localPath,
               std::strerror(error));
}

bool copyContent(int from, int to)
{
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(to, buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return false;
            written += put;
        }
    }
}

// A temporary file on another file system: copied to a hidden sibling of the local file, which then
// replaces it. Answers 0 or errno.
int placeByCopy(const std::string& tempPath, const std::string& localPath, std::optional<YVDownloadedFile::Date> date)
{
    const Fd source(::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.ok())
        return errno;
    struct stat facts
    {
    };
    if (::fstat(source.get(), &facts) != 0)
        return errno;
    std::string sibling = (std::filesystem::path(localPath).parent_path() / kSiblingPattern).string();
    Fd copy(::mkstemp(sibling.data()));
    if (!copy.ok())
        return errno;
    int error = 0;
    if (!copyContent(source.get(), copy.get()) || ::fchmod(copy.get(), facts.st_mode & 0777) != 0 ||
        (date && !setModificationDate(copy.get(), *date)) || ::fsync(copy.get()) != 0 || !copy.close() ||
        ::rename(sibling.c_str(), localPath.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(sibling.c_str());
        return error;
    }
    ::unlink(tempPath.c_str());
    return 0;
}

} // namespace

YVDownloadedFile::Placement YVDownloadedFile::moveIntoPlace(const std::string& tempPath, const std::string& localPath,
                                                            std::optional<Date> modifyTime)
{
    Placement placement;
    const std::filesystem::path parent = std::filesystem::path(localPath).parent_path();
    std::error_code folderError;
    if (!parent.empty() && !std::filesystem::exists(parent, folderError)) {
        std::filesystem::create_directories(parent, folderError);
        if (folderError)
            YVLogError(YVLogCategoryFileDownload, "creating the folder of a download failed: {} ({})", parent.string(),
                       folderError.message());
    }

    {
        const Fd temp(::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!temp.ok()) {
            YVLogError(YVLogCategoryFileDownload, "downloaded file missing: {} ({})", tempPath, std::strerror(errno));
            placement.failCode = kCannotPlaceFile;
            return placement;
        }
        if (modifyTime && !setModificationDate(temp.get(), *modifyTime))
            YVLogWarn(YVLogCategoryFileDownload, "setting the date of a download failed: {} ({})", tempPath,
                      std::strerror(errno));
        // The content is on disk before its name replaces the old file.
        if (::fsync(temp.get()) != 0)
            YVLogWarn(YVLogCategoryFileDownload, "syncing a download failed: {} ({})", tempPath, std::strerror(errno));
    }

    int error = ::rename(tempPath.c_str(), localPath.c_str()) == 0 ? 0 : errno;
    if (error == EXDEV)
        error = placeByCopy(tempPath, localPath, modifyTime);
    if (error != 0) {
        logMoveFailure(tempPath, localPath, error);
        placement.failCode = failCodeOfMoveError(error);
        return placement;
    }
    struct stat facts
    {
    };
    if (::stat(localPath.c_str(), &facts) == 0) {
        placement.fileSize = facts.st_size;
        placement.fileNumber = static_cast<std::int64_t>(facts.st_ino);
    }
    return placement;
}
