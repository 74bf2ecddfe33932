/*
 * Reads a property-list dictionary and replaces it as a whole. Both ways of writing, apply (behind
 * update and updateIfChanged) and readRepairing, take the process-wide mutex first and the file
 * lock second, then read the file again before they decide what to write. Plain reads take no
 * lock, as the file is replaced atomically.
 */
#include "platform/files/SettingsFile.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/FileLock.h"
#include "platform/files/PropertyList.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

// Settings writes are rare and small: one mutex for all files keeps the rule simple.
std::mutex& writeMutex()
{
    // Not recursive: a `change` callback runs with it held and must not update any settings file
    // itself.
    static std::mutex mutex;
    return mutex;
}

} // namespace

FileStatus SettingsFile::read(nlohmann::json& dictionary) const
{
    if (path_.empty()) {
        dictionary = nlohmann::json::object();
        return FileStatus::failure(ENOENT, "settings file has no path");
    }
    FileStatus status = plist::readFile(path_, dictionary);
    if (status && !dictionary.is_object())
        status = FileStatus::failure(EINVAL, path_ + ": not a dictionary");
    // Callers can use the result as an object even after a failure.
    if (!status)
        dictionary = nlohmann::json::object();
    return status;
}

FileStatus SettingsFile::readRepairing(nlohmann::json& dictionary)
{
    FileStatus status = read(dictionary);
    if (status || status.error != EINVAL)
        return status;
    std::lock_guard<std::mutex> guard(writeMutex());
    // The lock sits on a separate file because each write replaces the settings file by a rename,
    // and a lock on the old file would not cover the new one.
    FileLock lock(path_ + ".lock");
    if (!lock.locked())
        return status;
    // Another thread or process may have repaired or rewritten it meanwhile.
    status = read(dictionary);
    if (status || status.error != EINVAL)
        return status;
    std::string bytes;
    const std::string copy = corruptCopyPath(path_);
    // The copy comes before the replacement, so a failure at either step leaves the corrupt
    // original in place.
    if (FileStatus kept = readWholeFile(path_, bytes); !kept)
        return FileStatus::failure(EINVAL, status.message + "; not repaired: " + kept.message);
    if (FileStatus kept = writeFileAtomically(copy, bytes, 0600); !kept)
        return FileStatus::failure(EINVAL, status.message + "; not repaired, no copy: " + kept.message);
    if (FileStatus replaced = plist::writeFile(path_, nlohmann::json::object()); !replaced)
        return FileStatus::failure(EINVAL,
                                   status.message + "; kept as " + copy + ", not replaced: " + replaced.message);
    return FileStatus::failure(EINVAL, status.message + "; kept as " + copy + " and replaced by an empty dictionary");
}

bool SettingsFile::exists() const
{
    struct stat info
    {
    };
    // Follows links, so a link to nothing counts as missing.
    return !path_.empty() && ::stat(path_.c_str(), &info) == 0;
}

FileStatus SettingsFile::update(const std::function<bool(nlohmann::json&)>& change, bool onlyIfMissing)
{
    return apply(change, onlyIfMissing, false);
}

FileStatus SettingsFile::updateIfChanged(const std::function<bool(nlohmann::json&)>& change)
{
    return apply(change, false, true);
}

FileStatus SettingsFile::apply(const std::function<bool(nlohmann::json&)>& change, bool onlyIfMissing,
                               bool unlessUnchanged)
{
    if (path_.empty())
        return FileStatus::failure(ENOENT, "settings file has no path");
    std::lock_guard<std::mutex> guard(writeMutex());
    FileLock lock(path_ + ".lock");
    if (!lock.locked())
        return lock.status();
    // Tested under the locks, so of two callers creating the file at once the second gets EEXIST.
    if (onlyIfMissing && exists())
        return FileStatus::failure(EEXIST, path_ + " exists already");
    nlohmann::json dictionary;
    // A missing or corrupt file starts from an empty dictionary and the write below replaces it whole;
    // a file that cannot be read now (permissions, size) is left alone rather than overwritten.
    const FileStatus status = read(dictionary);
    if (!status && status.error != ENOENT && status.error != EINVAL)
        return status;
    // Without a successful read there is nothing to compare with: for a missing file the
    // dictionary is written even when `change` leaves it empty.
    const bool keepBefore = unlessUnchanged && status;
    const nlohmann::json before = keepBefore ? dictionary : nlohmann::json();
    // An answer of false and an unchanged dictionary both count as success without a write.
    if (!change(dictionary) || (keepBefore && dictionary == before))
        return FileStatus::success();
    return plist::writeFile(path_, dictionary);
}

} // namespace platform
