#include "app/serverapi/YVDownloadedFile.h"

#include "app/logging/YVLog.h"
#include "platform/files/UniqueFd.h"
#include "platform/fswatch/OwnChanges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using platform::UniqueFd;

// The prefix of the hidden sibling that a download from another file system is copied to.
constexpr const char* kSiblingPattern = ".yvdownload-XXXXXX";
constexpr std::size_t kCopyBlock = 1 << 20;
constexpr std::size_t kKernelCopyChunk = 16 << 20;

struct StepFailure
{
    int error;
    std::string step;
};

timespec timespecOf(YVDownloadedFile::Date date)
{
    const auto sinceEpoch = date.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// Sets the modification date of an open file (the access date stays); 0 or errno.
int setModificationDate(int fd, std::optional<YVDownloadedFile::Date> date)
{
    if (!date)
        return 0;
    const timespec times[2] = {{0, UTIME_OMIT}, timespecOf(*date)};
    return ::futimens(fd, times) == 0 ? 0 : errno;
}

bool writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies the rest of `from` to `to`; 0 or errno.
int copyContent(int from, int to)
{
    bool byKernel = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t copied = -1;
        if (byKernel) {
            copied = ::copy_file_range(from, nullptr, to, nullptr, kKernelCopyChunk, 0);
            // Between file systems of different kinds the kernel may decline: copy through a buffer.
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                byKernel = false;
                buffer.resize(kCopyBlock);
                continue;
            }
        } else {
            copied = ::read(from, buffer.data(), buffer.size());
            if (copied > 0 && !writeAll(to, buffer.data(), static_cast<std::size_t>(copied)))
                copied = -1;
        }
        if (copied == 0)
            return 0;
        if (copied < 0 && errno != EINTR)
            return errno;
    }
}

// A temporary file on another file system: copied (mode and date included) to a hidden sibling of the
// local file, which then replaces it; the temporary file goes only once that is done.
std::optional<StepFailure> placeByCopy(const std::string& tempPath, const std::string& localPath,
                                       std::optional<YVDownloadedFile::Date> date, int& dateError)
{
    const UniqueFd source(::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat facts
    {
    };
    if (!source || ::fstat(source.get(), &facts) != 0)
        return StepFailure{errno, "open the downloaded file for copying"};
    std::string sibling = (std::filesystem::path(localPath).parent_path() / kSiblingPattern).string();
    UniqueFd copy(::mkostemp(sibling.data(), O_CLOEXEC));
    if (!copy)
        return StepFailure{errno, "create a file next to the local file"};
    // The sibling's whole life is this process's own change; the watch is told before it reads its events.
    platform::fswatch::OwnChanges::Scope ownChange(platform::fswatch::OwnChangeKind::Replace, {sibling, localPath});
    std::optional<StepFailure> failure;
    if (const int error = copyContent(source.get(), copy.get()))
        failure = StepFailure{error, "copy the downloaded file next to the local file"};
    else if (::fchmod(copy.get(), facts.st_mode & 0777) != 0)
        failure = StepFailure{errno, "set the mode of the copy"};
    if (!failure)
        dateError = setModificationDate(copy.get(), date);
    if (!failure && ::fsync(copy.get()) != 0)
        failure = StepFailure{errno, "flush the copy"};
    if (!failure && ::close(copy.release()) != 0)
        failure = StepFailure{errno, "close the copy"};
    if (!failure && ::rename(sibling.c_str(), localPath.c_str()) != 0)
        failure = StepFailure{errno, "replace the local file"};
    if (failure) {
        ::unlink(sibling.c_str());
        ownChange.settle();
        return failure;
    }
    ownChange.settle(localPath);
    ::unlink(tempPath.c_str());
    return std::nullopt;
}

void syncFolder(const std::filesystem::path& folder)
{
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

} // namespace

YVDownloadedFile::LocalFacts YVDownloadedFile::factsOf(const std::string& path)
{
    LocalFacts facts;
    struct stat status
    {
    };
    if (path.empty() || ::lstat(path.c_str(), &status) != 0)
        return facts;
    facts.exists = true;
    facts.size = status.st_size;
    facts.modifiedNanoseconds =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    facts.inode = static_cast<std::int64_t>(status.st_ino);
    return facts;
}

bool YVDownloadedFile::isRefusedName(int error)
{
    return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL;
}

YVDownloadedFile::Replacement YVDownloadedFile::replaceFile(const std::string& tempPath, const std::string& localPath,
                                                            std::optional<Date> modifyTime,
                                                            const std::optional<LocalFacts>& expected)
{
    Replacement replacement;
    const auto fail = [&](int error, std::string step) {
        replacement.error = error;
        replacement.failedStep = std::move(step);
        return replacement;
    };
    const std::filesystem::path folder = std::filesystem::path(localPath).parent_path();
    std::error_code folderError;
    if (!folder.empty())
        std::filesystem::create_directories(folder, folderError);
    if (folderError)
        return fail(folderError.value(), "create the folder of the local file");

    {
        const UniqueFd temp(::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!temp)
            return fail(errno, "open the downloaded file");
        replacement.factsError = setModificationDate(temp.get(), modifyTime);
        // The content is on the disk before its name replaces the old file.
        if (::fsync(temp.get()) != 0)
            return fail(errno, "flush the downloaded file");
    }
    // The last look before the replacement: an edit or a new file since the caller read it is kept.
    if (expected && factsOf(localPath) != *expected) {
        replacement.changedMeanwhile = true;
        return replacement;
    }
    platform::fswatch::OwnChanges::Scope ownChange(platform::fswatch::OwnChangeKind::Replace, {localPath});
    if (::rename(tempPath.c_str(), localPath.c_str()) != 0) {
        if (errno != EXDEV)
            return fail(errno, "replace the local file");
        replacement.factsError = 0;
        if (auto failure = placeByCopy(tempPath, localPath, modifyTime, replacement.factsError))
            return fail(failure->error, std::move(failure->step));
    }
    ownChange.settle(localPath);
    // The rename itself is durable only once the folder is flushed.
    syncFolder(folder);

    struct stat facts
    {
    };
    if (::stat(localPath.c_str(), &facts) != 0) {
        replacement.factsError = errno;
        return replacement;
    }
    replacement.fileSize = facts.st_size;
    replacement.fileNumber = static_cast<std::int64_t>(facts.st_ino);
    return replacement;
}

YVDownloadedFile::Placement YVDownloadedFile::moveIntoPlace(const std::string& tempPath, const std::string& localPath,
                                                            std::optional<Date> modifyTime,
                                                            const std::optional<LocalFacts>& expected)
{
    const Replacement replacement = replaceFile(tempPath, localPath, modifyTime, expected);
    Placement placement;
    if (replacement.changedMeanwhile) {
        YVLogError(YVLogCategoryFileDownload, "the local file changed during its download, kept as it is: {}",
                   localPath);
        ::unlink(tempPath.c_str());
        placement.failCode = kLocalFileChanged;
        return placement;
    }
    if (!replacement.ok()) {
        YVLogError(YVLogCategoryFileDownload,
                   "move file failed after success download!\ntempPath: {}\nlocalPath: {}\nerror: {} ({})", tempPath,
                   localPath, std::strerror(replacement.error), replacement.failedStep);
        placement.failCode = replacement.refusedName() ? kInvalidFileName : kCannotPlaceFile;
        return placement;
    }
    if (replacement.factsError != 0)
        YVLogWarn(YVLogCategoryFileDownload, "setting the date of a download or reading its facts failed: {} ({})",
                  localPath, std::strerror(replacement.factsError));
    placement.fileSize = replacement.fileSize;
    placement.fileNumber = replacement.fileNumber;
    return placement;
}
