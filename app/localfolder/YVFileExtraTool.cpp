/*
 * Keeps two kinds of marks in extended attributes of local items: folder flags holding the
 * archived number 1, and a permission record for read-only items. Both folder flags share the same
 * three helpers and differ by key alone; their writes pass through one queue while reads go
 * straight to the attribute, so a read right after a removal can still see the flag. The
 * permission record bypasses the queue and is written, removed and read on the calling thread. The
 * two yes-or-no permission questions load the whole record and test one part of it.
 */
#include "app/localfolder/YVFileExtraTool.h"

#include "app/localfolder/YVReadonlyObj.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/ExtendedAttributes.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>

namespace {

constexpr const char* kFlagQueueLabel = "drive-manager-sparsefilecountQueue";
constexpr auto kFlagWriteBound = std::chrono::seconds(30);

platform::DispatchQueue& flagQueue()
{
    // Never destroyed: flag writes may still be queued while the process exits.
    static platform::NoDestructor<platform::DispatchQueuePtr> queue(platform::DispatchQueue::create(kFlagQueueLabel));
    return **queue;
}

// The folder's own path. A trailing "/" would resolve a link to a folder and reach the folder behind
// it, so it is dropped rather than added: with or without one, the same folder is meant.
std::string folderItself(std::string path)
{
    // Stops at one character, so "/" stays the root instead of becoming empty; "/a/b//" becomes
    // "/a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Stores the archived number 1 under `key`, on the flag queue (inline when already on it).
bool setFlag(const std::string& folderPath, const char* key)
{
    const std::string path = folderItself(folderPath);
    // Stays false if the write fails, so the queue's answer and the attribute's must both be good
    // for a true result.
    bool stored = false;
    const bool ran = flagQueue().sync(
        [&] {
            const platform::FileStatus status = platform::xattr::setArchived(path, key, 1);
            if (!status)
                YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path,
                           status.message);
            stored = status.ok();
        },
        kFlagWriteBound);
    if (!ran)
        YVLogError(YVLogCategoryXattr, "folder flag not written, attribute queue busy: {}", path);
    return ran && stored;
}

void removeFlag(const std::string& folderPath, const char* key)
{
    if (folderPath.empty())
        return;
    // The block outlives this call, so it owns its copy of the path. The key is kept as a bare
    // pointer, which works because the callers pass constants of SystemExtensionSupports rather
    // than temporary strings.
    flagQueue().async([path = folderItself(folderPath), key] {
        const platform::FileStatus status = platform::xattr::remove(path, key);
        // ENODATA means the flag was already absent, which is the wanted end state and needs no
        // log line.
        if (!status && status.error != ENODATA)
            YVLogError(YVLogCategoryXattr, "remove folder flag failed: {}", status.message);
    });
}

// YES when the flag holds the number 1; any other value is no flag.
bool readFlag(const std::string& path, const char* key)
{
    nlohmann::json value;
    const platform::FileStatus status = platform::xattr::getArchived(folderItself(path), key, value);
    if (!status) {
        // These two errors are logged as a value that is there but not in the expected form; other
        // failures answer false without a log line.
        if (status.error == EINVAL || status.error == E2BIG)
            YVLogWarn(YVLogCategoryXattr, "folder flag of another shape: {}", status.message);
        return false;
    }
    // The type is tested first because get would throw on a string or an object. A stored 1
    // passes; 1.0, true and 2 do not.
    return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

} // namespace

bool YVFileExtraTool::addSparsefileFlagKeyForFolder(const std::string& folderPath)
{
    return setFlag(folderPath, SystemExtensionSupports::placeholderTargetKey);
}

void YVFileExtraTool::removeSparsefileFlagForFolder(const std::string& folderPath)
{
    removeFlag(folderPath, SystemExtensionSupports::placeholderTargetKey);
}

bool YVFileExtraTool::getSparsefileFlagForFolder(const std::string& folderPath)
{
    return readFlag(folderPath, SystemExtensionSupports::placeholderTargetKey);
}

bool YVFileExtraTool::addPlacefolderRootfolderFlag(const std::string& folderPath)
{
    return setFlag(folderPath, SystemExtensionSupports::placeholderRootfolderFlagKey);
}

void YVFileExtraTool::removePlacefolderRootfolderFlag(const std::string& folderPath)
{
    removeFlag(folderPath, SystemExtensionSupports::placeholderRootfolderFlagKey);
}

bool YVFileExtraTool::getPlacefolderRootfolderFlag(const std::string& path)
{
    return readFlag(path, SystemExtensionSupports::placeholderRootfolderFlagKey);
}

bool YVFileExtraTool::pendingExtraPermissionFlag(const std::string& path, bool isReadOnly)
{
    return pendingExtraPermissionFlag(path, isReadOnly, false);
}

bool YVFileExtraTool::pendingExtraPermissionFlag(const std::string& path, bool isReadOnly, bool isLockedByOther)
{
    const char* key = SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY;
    if (!isReadOnly) {
        // The outcome is not examined, so true here does not prove that the record is gone;
        // removeExtraPermissionFlag reports the removal itself.
        platform::xattr::remove(path, key);
        return true;
    }
    YVReadonlyObj record;
    record.setReadonly(std::string("R"));
    record.setIsLockedByOther(isLockedByOther);
    const platform::FileStatus status = platform::xattr::set(path, key, record.archivedData());
    if (!status)
        YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path, status.message);
    return status.ok();
}

bool YVFileExtraTool::removeExtraPermissionFlag(const std::string& path)
{
    return platform::xattr::remove(path, SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY).ok();
}

std::optional<YVReadonlyObj> YVFileExtraTool::getPermissionRecord(const std::string& path)
{
    std::string bytes;
    const platform::FileStatus status =
        platform::xattr::get(path, SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY, bytes);
    if (!status) {
        if (status.error == E2BIG)
            YVLogWarn(YVLogCategoryXattr, "permission record of another shape: {}", status.message);
        return std::nullopt;
    }
    return YVReadonlyObj::unarchive(bytes);
}

bool YVFileExtraTool::getReadonlyPermissionInfo(const std::string& path)
{
    const auto record = getPermissionRecord(path);
    // "R" is the value pendingExtraPermissionFlag stores; a record holding another value counts as
    // not read-only.
    return record && record->readonly() == "R";
}

bool YVFileExtraTool::isLockedByOther(const std::string& path)
{
    const auto record = getPermissionRecord(path);
    // Looks at the lock flag alone. A lock is kept for read-only items:
    // pendingExtraPermissionFlag(path, false, true) removes the record instead of storing the
    // lock, and without a record this answers false.
    return record && record->isLockedByOther();
}
