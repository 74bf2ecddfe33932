/*
 * Answers questions about a path by asking the file system on each call, with nothing cached
 * between calls. A failed query becomes a neutral value instead of an error; only createFolder
 * reports a reason. That method also has a fixed order: find the missing folders, announce them,
 * create them with write access to the place they go, then settle the announcements. Extended
 * attributes are passed through as raw bytes.
 */
#include "app/foundation/YVPathFacts.h"

#include "app/foundation/YVError.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/logging/YVLog.h"
#include "platform/files/BirthTime.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/fswatch/OwnChanges.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace {

double seconds(const timespec& time)
{
    return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9;
}

// Splits seconds into whole seconds and nanoseconds: 1.5 becomes 1 s and 500000000 ns.
timespec toTimespec(double value)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(value);
    time.tv_nsec = static_cast<long>((value - static_cast<double>(time.tv_sec)) * 1e9);
    // The cast rounds towards zero, so a time before 1970 leaves negative nanoseconds, which
    // utimensat() refuses. -1.25 gives -1 s and -250000000 ns, corrected here to -2 s and
    // 750000000 ns.
    if (time.tv_nsec < 0) {
        time.tv_sec -= 1;
        time.tv_nsec += 1000000000L;
    }
    return time;
}

} // namespace

std::string YVPathFacts::parent(const std::string& path)
{
    return YVPathText::deletingLastPathComponent(path);
}

int64_t YVPathFacts::fileSystemFileNumber(const std::string& path)
{
    struct stat info
    {
    };
    // lstat() asks about a link itself, so a link has its own number here, even one whose target
    // is gone, for which isFileExist answers NO.
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_ino) : 0;
}

bool YVPathFacts::isDirectory(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string YVPathFacts::getSuffixName(const std::string& path)
{
    // The folder part is cut off first, so a dot in a folder name does not count: "/a.b/c" gives
    // "c", and "/a/b.tar.gz" gives "gz".
    const std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const auto dot = last.find_last_of('.');
    return dot == std::string::npos ? last : last.substr(dot + 1);
}

bool YVPathFacts::isFileExist(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool YVPathFacts::setFileAttributes(const std::string& path, const YVFileAttributes& attributes)
{
    // The mask keeps the permission, set-id and sticky bits, so a full st_mode with its file type
    // bits may be passed.
    if (attributes.posixPermissions && ::chmod(path.c_str(), *attributes.posixPermissions & 07777) != 0)
        return false;
    if (attributes.modificationDate) {
        // The access time stays as it is.
        const timespec times[2] = {{0, UTIME_OMIT}, toTimespec(*attributes.modificationDate)};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            return false;
    }
    return true;
}

double YVPathFacts::modifyTime(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? seconds(info.st_mtim) : 0;
}

double YVPathFacts::creationTime(const std::string& path)
{
    if (const std::optional<double> birth = platform::birthTime(path))
        return *birth;
    return modifyTime(path);
}

// An empty file gives 0 as well as a missing one; isFileExist tells them apart.
uint64_t YVPathFacts::fileSize(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool YVPathFacts::createFolder(const std::string& path, YVError* error)
{
    std::error_code code;
    if (path.empty()) {
        if (error != nullptr)
            *error = YVError::errorWithPOSIXCode(ENOENT);
        return false;
    }
    // Every folder made here is this process's own change: announced before, so the watch keeps it silent.
    std::vector<std::string> missing;
    // Walks upwards and collects the deepest folder first. With only "/a" present, "/a/b/c" gives
    // "/a/b/c", then "/a/b". symlink_status() does not follow links, so a link with a missing
    // target counts as existing and ends the walk.
    for (std::filesystem::path folder = path; !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::symlink_status(folder, ignored)))
            break;
        missing.push_back(folder.string());
    }
    std::vector<std::uint64_t> tickets;
    // One ticket per folder, in the order of the missing list, so that the same index settles it
    // below.
    for (const auto& folder : missing)
        tickets.push_back(
            platform::fswatch::OwnChanges::shared().announce(platform::fswatch::OwnChangeKind::Create, {folder}));
    // The highest missing folder is made in a folder that exists, which may be a read-only root folder.
    const std::string highest = missing.empty() ? path : missing.back();
    YVRootFolderWriteAccess::withWriteAccessFor({highest}, [&] { std::filesystem::create_directories(path, code); });
    // Settled whether or not the creation succeeded, so no announcement stays open after a
    // failure.
    for (size_t i = 0; i < missing.size(); ++i)
        platform::fswatch::OwnChanges::shared().settle(tickets[i], missing[i]);
    // The result is judged by what is now at the path, not by the error code alone. Without a
    // code, a path that is no folder is reported as ENOTDIR.
    if (!code && isDirectory(path))
        return true;
    if (error != nullptr)
        *error = YVError::errorWithPOSIXCode(code ? code.value() : ENOTDIR);
    return false;
}

bool YVPathFacts::pendingExtraProperty(const std::string& path, const std::optional<std::string>& data,
                                       const std::string& withKey)
{
    // Missing data is refused without a log line; an empty text is data and goes on to the call.
    if (!data)
        return false;
    const platform::FileStatus status = platform::xattr::set(path, withKey, *data);
    if (!status)
        YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path, status.message);
    return status.ok();
}

bool YVPathFacts::deleteExtraPropertyWithKey(const std::string& path, const std::string& key)
{
    return platform::xattr::remove(path, key).ok();
}

std::optional<std::string> YVPathFacts::getExtraPropertyWithKey(const std::string& path, const std::string& key)
{
    std::string value;
    if (!platform::xattr::get(path, key, value))
        return std::nullopt;
    return value;
}

std::optional<std::string> YVPathFacts::getParentSubInfos(const std::string& path)
{
    // A bare name such as "a" has an empty parent and so gives nothing, not a listing of the
    // current folder.
    const std::string folder = parent(path);
    if (folder.empty())
        return std::nullopt;
    std::error_code code;
    std::filesystem::directory_iterator it(folder, code);
    if (code)
        return std::nullopt;
    std::string listing;
    // The error-code form of increment() keeps a read error from throwing; the names gathered so
    // far are returned. An empty folder gives an empty text, not nothing.
    for (; it != std::filesystem::directory_iterator(); it.increment(code)) {
        if (code)
            break;
        listing += it->path().filename().string() + "\n";
    }
    return listing;
}
