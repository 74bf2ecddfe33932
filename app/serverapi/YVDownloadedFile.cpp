/*
 * Puts a finished temporary download at its local path and reports what ended up there.
 * moveIntoPlace() turns the result of replaceFile() into a fail code or the file's size and
 * number. replaceFile() dates and flushes the temporary file, stops if the local file no longer
 * matches what the caller saw, and then fills a placeholder that is being waited on, renames, or
 * copies when a rename would cross file systems. A failed step carries its errno and a text for
 * the log, while trouble with dates or facts is kept apart and does not fail the placement.
 */
#include "app/serverapi/YVDownloadedFile.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/UniqueFd.h"
#include "platform/fswatch/OwnChanges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

using platform::UniqueFd;

// The prefix of the hidden sibling that a download from another file system is copied to.
constexpr const char* kSiblingPattern = ".yvdownload-XXXXXX";
// Upper bounds for one round of copyContent(): 1 MiB through the buffer, 16 MiB in the kernel.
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
    // Rounds down rather than towards zero, so the nanoseconds stay within 0 to 999,999,999 for
    // dates before 1970 too: -0.25 s becomes -1 s plus 750,000,000 ns.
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

// write() may take only part of the data, so the rest is offered again from where it stopped; an
// interrupted call is repeated.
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
            // Null offsets make the kernel use and advance both descriptors' own positions, so a
            // switch to the buffer goes on exactly where the kernel stopped.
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
    // mkostemp() writes the chosen name over the X's in `sibling`, so the variable names the real
    // file from here on. The file lies in the target's own folder so that the later rename() stays
    // in one file system and swaps the file in one step.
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
    // The date follows the content, because writing would change it, and precedes fsync(), so that
    // it is flushed too.
    if (!failure)
        dateError = setModificationDate(copy.get(), date);
    if (!failure && ::fsync(copy.get()) != 0)
        failure = StepFailure{errno, "flush the copy"};
    // release() gives up ownership so that close() runs once and its error, which may report a
    // late write failure, is seen before the old file is replaced.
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

struct FilledInPlace
{
    std::mutex mutex;
    std::function<bool(const std::string&)> waitedOn;
};

FilledInPlace& filledInPlace()
{
    static FilledInPlace shared;
    return shared;
}

bool isWaitedOn(const std::string& localPath)
{
    // The predicate is copied under the lock and called after it, so it may run long or call
    // setFilledInPlace() without blocking on this mutex.
    std::function<bool(const std::string&)> waitedOn;
    {
        std::lock_guard lock(filledInPlace().mutex);
        waitedOn = filledInPlace().waitedOn;
    }
    return waitedOn && waitedOn(localPath);
}

bool hasAttribute(int fd, const std::string& name)
{
    return ::fgetxattr(fd, name.c_str(), nullptr, 0) >= 0;
}

// Removes every user attribute of the file but the placeholder mark, then the mark: the file then carries
// what a downloaded file brings, none, and is no placeholder any more. 0 or errno.
int dropAttributes(int fd, const std::string& mark)
{
    std::vector<char> names(4096);
    ssize_t length = ::flistxattr(fd, names.data(), names.size());
    if (length < 0 && errno == ERANGE) {
        names.resize(64 * 1024);
        length = ::flistxattr(fd, names.data(), names.size());
    }
    // A file system without extended attributes has nothing to remove, so ENOTSUP counts as
    // success; so does ENODATA below, for an attribute that went meanwhile.
    if (length < 0)
        return errno == ENOTSUP ? 0 : errno;
    // The list is a run of null-terminated names: "user.a" takes seven bytes, so the next name
    // starts at offset 7.
    for (const char* name = names.data(); name < names.data() + length; name += std::strlen(name) + 1) {
        const std::string attribute(name);
        if (attribute.starts_with("user.") && attribute != mark && ::fremovexattr(fd, name) != 0 && errno != ENODATA)
            return errno;
    }
    return ::fremovexattr(fd, mark.c_str()) == 0 || errno == ENODATA ? 0 : errno;
}

// The content of the finished temporary file written into the placeholder at `localPath` itself. None when
// the placeholder cannot be opened for writing (the caller then replaces it); a failure after the first byte
// is the replacement's failure, and the file stays a placeholder (its mark goes last).
std::optional<std::optional<StepFailure>> fillPlaceholder(const std::string& tempPath, const std::string& localPath,
                                                          std::optional<YVDownloadedFile::Date> date, int& dateError)
{
    const std::string mark = platform::xattr::userAttributeName(SystemExtensionSupports::placeholderKey);
    UniqueFd target(::open(localPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat facts
    {
    };
    // Only a regular file that still carries the mark is filled. O_NOFOLLOW above makes a symbolic
    // link fail to open, and an unmarked file, which may hold the user's own content, is left to
    // the caller's replacement.
    if (!target || ::fstat(target.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || !hasAttribute(target.get(), mark))
        return std::nullopt;
    const UniqueFd source(::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat content
    {
    };
    // From here on the outer optional is set: an inner failure tells the caller to stop, an empty
    // inner one that the placeholder is filled.
    if (!source || ::fstat(source.get(), &content) != 0)
        return std::optional<StepFailure>(StepFailure{errno, "open the downloaded file for the placeholder"});
    platform::fswatch::OwnChanges::Scope ownChange(platform::fswatch::OwnChangeKind::Replace, {localPath});
    std::optional<StepFailure> failure;
    // The target was opened without truncation, so writing starts at offset 0 over the old bytes
    // and ftruncate() then cuts the surplus: 3,000 bytes written into a 5,000-byte placeholder
    // leave 3,000.
    if (const int error = copyContent(source.get(), target.get()))
        failure = StepFailure{error, "write the content into the placeholder"};
    else if (::ftruncate(target.get(), content.st_size) != 0)
        failure = StepFailure{errno, "set the size of the filled placeholder"};
    if (!failure)
        dateError = setModificationDate(target.get(), date);
    if (!failure && ::fsync(target.get()) != 0)
        failure = StepFailure{errno, "flush the filled placeholder"};
    // The marks go only after the flush, so a file that has lost its mark already has its content
    // on the disk.
    if (!failure) {
        if (const int error = dropAttributes(target.get(), mark))
            failure = StepFailure{error, "remove the placeholder's marks"};
    }
    if (failure) {
        // Back to a placeholder that holds nothing: half its content would read as the user's bytes.
        const timespec times[2] = {{0, UTIME_OMIT}, facts.st_mtim};
        // Shrinking to 0 discards what was written and growing back adds zeros: a 5,000-byte
        // placeholder is again 5,000 bytes long, all reading as zero, with its old modification
        // date.
        if (::ftruncate(target.get(), 0) != 0 || ::ftruncate(target.get(), facts.st_size) != 0 ||
            ::futimens(target.get(), times) != 0)
            failure->step += " (and emptying it again failed)";
        ownChange.settle();
        return failure;
    }
    target.reset();
    ownChange.settle(localPath);
    ::unlink(tempPath.c_str());
    return std::optional<StepFailure>();
}

void syncFolder(const std::filesystem::path& folder)
{
    // A local path without a folder part lies in the working directory, hence ".". The outcome of
    // the flush is not reported, as the file is already in place.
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
    // lstat() describes a symbolic link itself, not its target. An empty path, or one that cannot
    // be examined, returns the facts as constructed.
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
    // These errors concern the name itself: too long, bytes the file system cannot encode, or
    // characters it rejects, which some file systems report as EINVAL.
    return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL;
}

YVDownloadedFile::Replacement YVDownloadedFile::replaceFile(const std::string& tempPath, const std::string& localPath,
                                                            std::optional<Date> modifyTime,
                                                            const std::optional<LocalFacts>& expected)
{
    Replacement replacement;
    // Returns a copy of the replacement as filled so far, so a factsError noted earlier survives a
    // later failure.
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
        // Dated while still under its temporary name, so the rename brings in a file that already
        // has its date. A read-only descriptor is enough for futimens() and fsync().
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
    if (isWaitedOn(localPath)) {
        // None means nothing was written, and control goes on to the ordinary replacement.
        // Otherwise the file keeps its inode, so whoever has it open sees the content arrive, and
        // no folder flush follows because its directory entry has not changed.
        if (const auto filled = fillPlaceholder(tempPath, localPath, modifyTime, replacement.factsError)) {
            if (*filled)
                return fail((*filled)->error, std::move((*filled)->step));
            return factsAfterPlacement(localPath, replacement);
        }
    }
    platform::fswatch::OwnChanges::Scope ownChange(platform::fswatch::OwnChangeKind::Replace, {localPath});
    if (::rename(tempPath.c_str(), localPath.c_str()) != 0) {
        if (errno != EXDEV)
            return fail(errno, "replace the local file");
        // The copy gets its own date, so the earlier result for the temporary file no longer
        // matters.
        replacement.factsError = 0;
        if (auto failure = placeByCopy(tempPath, localPath, modifyTime, replacement.factsError))
            return fail(failure->error, std::move(failure->step));
    }
    ownChange.settle(localPath);
    // The rename itself is durable only once the folder is flushed.
    syncFolder(folder);
    return factsAfterPlacement(localPath, replacement);
}

YVDownloadedFile::Replacement YVDownloadedFile::factsAfterPlacement(const std::string& localPath,
                                                                    Replacement replacement)
{
    struct stat facts
    {
    };
    // The file is in place by now, so failing to read its facts is recorded in factsError and not
    // as a failed step.
    if (::stat(localPath.c_str(), &facts) != 0) {
        replacement.factsError = errno;
        return replacement;
    }
    replacement.fileSize = facts.st_size;
    replacement.fileNumber = static_cast<std::int64_t>(facts.st_ino);
    return replacement;
}

void YVDownloadedFile::setFilledInPlace(std::function<bool(const std::string& localPath)> waitedOn)
{
    // Replaces the predicate for all later calls; an empty one turns in-place filling off, as
    // isWaitedOn() then answers false.
    std::lock_guard lock(filledInPlace().mutex);
    filledInPlace().waitedOn = std::move(waitedOn);
}

YVDownloadedFile::Placement YVDownloadedFile::moveIntoPlace(const std::string& tempPath, const std::string& localPath,
                                                            std::optional<Date> modifyTime,
                                                            const std::optional<LocalFacts>& expected)
{
    const Replacement replacement = replaceFile(tempPath, localPath, modifyTime, expected);
    Placement placement;
    // A changed local file wins over the download: the temporary file is removed here, whereas
    // after a failed step below this method leaves it where it is.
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
