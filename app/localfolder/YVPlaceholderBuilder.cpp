/*
 * Creates sparse placeholder files under a temporary name and moves them into place by rename. The
 * constructor opens the parent folder, build() creates, sizes, marks and dates the file, and
 * placeNew() or replace() gives it the final name. Creation, rename and cleanup go through the one
 * folder descriptor, so they keep to the same folder even if its path changes meanwhile. The
 * created_ and placed_ flags tell the destructor whether a temporary file is left to remove.
 */
#include "app/localfolder/YVPlaceholderBuilder.h"

#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/fswatch/OwnChanges.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

constexpr int kMaxOpens = 4;

std::string temporaryNameFor()
{
    // Two draws of 32 bits form one 64-bit number, printed as 16 hex digits. The name has 26
    // characters, which fits the buffer with its terminator.
    std::random_device random;
    const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char text[40];
    std::snprintf(text, sizeof(text), ".yvph-%016llx.tmp", static_cast<unsigned long long>(bits));
    return text;
}

std::string folderOf(const std::string& path)
{
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

// The hooks are kept by reference and must outlive the builder. A folder that cannot be opened is
// reported only by build().
YVPlaceholderBuilder::YVPlaceholderBuilder(const std::string& path, const YVPlaceholderHooks& hooks)
    : path_(path), folderPath_(folderOf(path)), hooks_(hooks)
{
    const auto slash = path.find_last_of('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    folderFd_ = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The order matters: the temporary file is removed through the folder descriptor before that is
// closed, and the announced change is settled only after the removal, so the announcement covers
// it too. The folder's mark returns last, when nothing more has to change inside.
YVPlaceholderBuilder::~YVPlaceholderBuilder()
{
    if (created_ && !placed_)
        ::unlinkat(folderFd_, temporaryName_.c_str(), 0);
    // Placed or not, what happened here was this process's doing.
    if (ownChange_ != 0)
        platform::fswatch::OwnChanges::shared().settle(ownChange_, placed_ ? path_ : std::string());
    if (folderFd_ >= 0)
        ::close(folderFd_);
    // The mark the retry took away comes back: the folder stays read-only for the other programs.
    if (restoreFolderMark_)
        YVFileTypeManager::setPath(folderPath_, true);
}

int YVPlaceholderBuilder::openTemporary()
{
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const auto open = [&] {
        return hooks_.openAt ? hooks_.openAt(folderFd_, temporaryName_.c_str(), flags, 0666)
                             : ::openat(folderFd_, temporaryName_.c_str(), flags, 0666);
    };
    // Attempts 1 and 2 try the folder as it is; 3 and 4 first clear its read-only mark. The mark
    // is noted for restoring only if it was really set, so a folder without one does not gain it
    // in the destructor.
    for (int attempt = 1; attempt <= kMaxOpens; ++attempt) {
        if (attempt >= 3) {
            // A read-only folder refuses new items: take its mark away for the moment.
            if (!restoreFolderMark_ && YVFileTypeManager::isSetReadOnlyAttrForPath(folderPath_))
                restoreFolderMark_ = true;
            YVFileTypeManager::setPath(folderPath_, false);
        }
        const int fd = open();
        if (fd >= 0)
            return fd;
        // Saved at once, because logging may overwrite errno before the test below.
        const int error = errno;
        if (attempt == 1)
            YVLogError(YVLogCategorySyncAction, "create sparse file open failed: {} with error\uff1a{}", path_,
                       std::strerror(error));
        // Only EPERM is worth another attempt; other errors, such as a full disk or a missing
        // folder, end the loop at once.
        if (error != EPERM)
            return -1;
    }
    YVLogError(YVLogCategorySyncAction, "create sparse file open failed after retry: {}", path_);
    return -1;
}

bool YVPlaceholderBuilder::build(std::int64_t length, const std::optional<timespec>& modified)
{
    if (folderFd_ < 0) {
        YVLogError(YVLogCategorySyncAction, "create sparse file open failed: {} with error\uff1a{}", path_,
                   std::strerror(errno));
        return false;
    }
    if (length < 0)
        return false;
    // The name is chosen before the announcement because both paths must be announced before the
    // first change on disk.
    temporaryName_ = temporaryNameFor();
    if (ownChange_ == 0)
        ownChange_ = platform::fswatch::OwnChanges::shared().announce(platform::fswatch::OwnChangeKind::Replace,
                                                                      {folderPath_ + "/" + temporaryName_, path_});
    const int fd = openTemporary();
    if (fd < 0)
        return false;
    // Set before the remaining steps, so that a failure in them still lets the destructor remove
    // the file. The placing methods test this flag and not the result of build(), so callers must
    // place only after build() answered true.
    created_ = true;
    // Extending an empty file this way writes no data: the whole length is a hole, which
    // isPlaceholderWithoutData() relies on.
    bool ready = ::ftruncate(fd, length) == 0;
    if (!ready) {
        YVLogError(YVLogCategorySyncAction, "ftruncate failed: {}", path_);
    } else {
        static const char kFreshMarker[4] = {0, 0, 0, 0};
        const std::string marker = platform::xattr::userAttributeName(SystemExtensionSupports::placeholderKey);
        ready = ::fsetxattr(fd, marker.c_str(), kFreshMarker, sizeof(kFreshMarker), 0) == 0;
        if (!ready)
            YVLogError(YVLogCategorySyncAction, "placeholder extension set error for path:{} ({})", path_,
                       std::strerror(errno));
    }
    // The date comes after ftruncate(), which itself updates the modification time and would
    // overwrite it.
    if (ready && modified) {
        // The access time stays as it is; a placeholder without its date is still a placeholder.
        const timespec times[2] = {{0, UTIME_OMIT}, *modified};
        if (::futimens(fd, times) != 0)
            YVLogWarn(YVLogCategorySyncAction, "cannot set the date of {}: errno {}", path_, errno);
    }
    ::close(fd);
    return ready;
}

bool YVPlaceholderBuilder::placeNew()
{
    if (!created_ || placed_)
        return false;
    // RENAME_NOREPLACE makes the existence check and the rename one step in the kernel, so an item
    // that appears at the last moment is not overwritten.
    if (::renameat2(folderFd_, temporaryName_.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    placed_ = true;
    return true;
}

bool YVPlaceholderBuilder::replace()
{
    if (!created_ || placed_)
        return false;
    // The rename swaps the item in one step, so the name is never vacant. Nothing is checked here:
    // the caller must have decided that the present item may go.
    if (::renameat(folderFd_, temporaryName_.c_str(), folderFd_, name_.c_str()) != 0)
        return false;
    placed_ = true;
    return true;
}

bool YVPlaceholderBuilder::isPlaceholderWithoutData(int fd)
{
    const std::string marker = platform::xattr::userAttributeName(SystemExtensionSupports::placeholderKey);
    // A zero buffer size asks only for the length of the attribute. Any non-empty value counts, be
    // it the fresh marker or a stored resource key.
    const ssize_t size = ::fgetxattr(fd, marker.c_str(), nullptr, 0);
    if (size <= 0)
        return false;
    // SEEK_DATA fails with ENXIO when no data follows the offset, which is also so for an empty
    // file. On a file system that does not report holes, a file with a length counts as data. If
    // data is found, the descriptor's offset has moved.
    return ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
}
