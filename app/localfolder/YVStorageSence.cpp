/*
 * Frees disk space by turning cached files that have been idle long enough into placeholders. A
 * pass reads the day limit and the sync root, adapts the limit to the mount's access times, and
 * walks the cached rows of the database. A file must still match its row in date and size and be
 * idle for the whole limit; the facts read here go along to the free operation, which checks them
 * again. After a free come the row, the resource key and the date, in that order. A file that
 * fails a test is skipped and the pass goes on.
 */
#include "app/localfolder/YVStorageSence.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/logging/YVLog.h"
#include "platform/time/Clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kOnline = 1;

double secondsOf(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Used for the log line, which shows the last use as a date.
std::chrono::system_clock::time_point timeOf(double seconds)
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

// What the mount of the sync root says about access times: nothing frees without them, and relatime
// may hold an access time back by up to one day.
enum class AccessTimes { Kept, Lagging, Missing };

AccessTimes accessTimesOf(const std::string& root)
{
    struct statvfs info
    {
    };
    // When the mount cannot be queried, the pass goes on with the plain limit.
    if (::statvfs(root.c_str(), &info) != 0)
        return AccessTimes::Kept;
    if (info.f_flag & ST_NOATIME)
        return AccessTimes::Missing;
    if (info.f_flag & ST_RELATIME)
        return AccessTimes::Lagging;
    return AccessTimes::Kept;
}

void setModificationTime(const std::string& path, double seconds)
{
    timespec times[2] = {};
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    // Rounding down keeps the nanoseconds from going negative before 1970: -0.5 becomes second -1
    // plus 500,000,000 ns.
    times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
    times[1].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        YVLogError(YVLogCategoryStorageSence, "cannot set the date of the placeholder: {}", path);
}

} // namespace

YVStorageSence::YVStorageSence(platform::Clock& clock) : clock_(clock) {}

double YVStorageSence::getLastAccessTime(const std::string& path)
{
    struct statx info
    {
    };
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_BTIME, &info) != 0)
        return 0;
    // The mask tells which times the file system really supplied; a field without its bit must not
    // be used.
    double last = (info.stx_mask & STATX_ATIME) ? static_cast<double>(info.stx_atime.tv_sec) : 0;
    // The birth time protects fresh downloads: a file dated years ago but created here yesterday
    // counts as used yesterday.
    if (info.stx_mask & STATX_BTIME)
        last = std::max(last, static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9);
    return last;
}

YVStorageSence::Pass YVStorageSence::checkStorageSence()
{
    Pass pass;
    const std::int32_t days = YVPreferences::storageSenseTime();
    if (days <= 0)
        return pass;
    // 64-bit: days x 86400 overflows 32 bits from 24,856 days on.
    std::int64_t limit = static_cast<std::int64_t>(days) * kSecondsPerDay;
    const std::string root = YVPreferences::getLocationSyncRootPath();
    const auto facade = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (root.empty() || !facade)
        return pass;
    switch (accessTimesOf(root)) {
    case AccessTimes::Missing:
        YVLogInfo(YVLogCategoryStorageSence, "the sync folder is mounted without access times, nothing is freed: {}",
                  root);
        return pass;
    case AccessTimes::Lagging:
        // With 30 days the limit grows from 2,592,000 to 2,678,400 seconds.
        limit += kSecondsPerDay;
        break;
    case AccessTimes::Kept:
        break;
    }
    const auto candidates = facade->getCacheStatusItems();
    if (!candidates)
        return pass;
    const double now = secondsOf(clock_.now());
    // The row is a copy, so it can be changed and written back without touching the list.
    for (auto row : *candidates) {
        const std::string path = YVPathText::appendingPathComponent(root, row.relativePath());
        struct stat local
        {
        };
        // A vanished file is not counted as examined; an item that is no regular file is counted
        // and then skipped.
        if (::lstat(path.c_str(), &local) != 0)
            continue;
        ++pass.examined;
        if (!S_ISREG(local.st_mode))
            continue;
        const auto recorded = YVCommonTool::rowStringToDate(row.fileTime);
        // A date that cannot be read becomes second 0, so such a row matches no file except one
        // dated at the epoch.
        const std::int64_t recordedSeconds =
            recorded ? std::chrono::duration_cast<std::chrono::seconds>(recorded->time_since_epoch()).count() : 0;
        // A changed cached file is never freed.
        if (local.st_mtim.tv_sec != recordedSeconds || local.st_size != row.fileSize)
            continue;
        // The modification time is a floor: when no access or birth time can be read, the 0
        // answered there loses against it.
        const double lastUse = std::max(static_cast<double>(local.st_mtim.tv_sec), getLastAccessTime(path));
        const double idle = now - lastUse;
        // A file idle for exactly the limit is freed.
        if (idle < static_cast<double>(limit))
            continue;
        if (beforeFree_)
            beforeFree_(path);
        // Passes on the facts this decision rests on, so an edit made after the look-up above
        // keeps the file.
        const YVSparseFileManager::CheckedFile checked{local.st_ino, local.st_size, local.st_mtim};
        if (!YVSparseFileManager::fileFreeSpaceWith(path, checked, hooks_))
            continue;
        ++pass.freed;
        YVLogInfo(
            YVLogCategoryStorageSence,
            "dbDate: {}\nlastOpenTime: {}\ntimeDifference: {:f}\nstorage time: {:f}\nturn cache file to cloud: {}",
            row.fileTime, YVCommonTool::dateToString(timeOf(lastUse)), idle, static_cast<double>(limit), path);
        // The row first, then the key and the date: a crash in between leaves a marked placeholder that
        // the next pass decides from the server side.
        struct stat placeholder
        {
        };
        row.storeState = kOnline;
        // The rename put another inode under the path, so the number in the row has to be read
        // anew. If that fails, the old number stays in the row.
        if (::lstat(path.c_str(), &placeholder) == 0)
            row.systemFileNumber = static_cast<std::int64_t>(placeholder.st_ino);
        if (!facade->updateFileInfoToDB(row))
            YVLogError(YVLogCategoryStorageSence, "cannot write the row of the freed file: {}", path);
        YVSharePropertyHelper::saveResourcekey(row.resourceKey, path);
        // Comes last and drops the fraction of a second, so the placeholder ends up with the whole
        // second recorded in the row.
        setModificationTime(path, static_cast<double>(recordedSeconds));
    }
    return pass;
}
