/*
 * Keeps a list of [resource key, temporary path] pairs under one key of the user defaults, so that
 * interrupted downloads can be found again. Changes to single entries run inside
 * YVUserDefaults::update(), whose callback returns true only when there is something to write;
 * lookups read the list afresh and scan it. Since the list is data on disk, entries are checked
 * for shape before use. resetResumeInfo() deletes a listed file only after isDeletableTempFile()
 * has accepted its path, and then empties the list.
 */
#include "app/foundation/YVPreferences.h"

#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVPreferencesStore.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

// The list of unfinished downloads: resource key -> temporary file, kept in the user defaults.

namespace Key = YVPreferencesKey;

namespace {

std::string systemTempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored, since the folder it is compared with comes from an
    // absolute path.
    return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

std::string realPathOf(const std::string& path)
{
    // Given a null buffer, realpath() allocates the result with malloc(), so it must be released
    // with free(). An empty return means the path could not be resolved.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string{};
}

// A listed temporary file may be deleted only when it is a regular file of this user that lies directly
// in the temporary folder downloads use: the list is data on disk and must not steer deletions elsewhere.
bool isDeletableTempFile(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    const auto slash = path.find_last_of('/');
    const std::string name = path.substr(slash + 1);
    if (!YVPreferencesStore::isSafeComponent(name))
        return false;
    // Only the folder is resolved, not the file, so that a link in the last place is still seen as
    // a link below. For "/tmp/a.part" the folder is "/tmp"; for "/a.part" the slash is at 0 and
    // the folder is "/".
    const std::string folder = realPathOf(slash == 0 ? "/" : path.substr(0, slash));
    // Both sides are resolved, so a temporary folder reached through a link still matches, while
    // "/tmp/sub/a.part" is refused. The empty test is needed because two unresolvable folders
    // would compare equal.
    if (folder.empty() || folder != realPathOf(systemTempDir()))
        return false;
    struct stat info
    {
    };
    // lstat() does not follow links, so a symbolic link fails the regular-file test even when its
    // target would pass.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
}

bool isResumeEntry(const nlohmann::json& entry)
{
    return entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string();
}

nlohmann::json resumeList()
{
    return YVUserDefaults::objectForKey(Key::DownloadInfoKey);
}

} // namespace

// ==== Download resume list =========================================================================

void YVPreferences::addResumeInfo(const std::string& tempPath, const std::string& resourceKey)
{
    YVUserDefaults::update([&](nlohmann::json& values) {
        // Indexing creates a null entry when the key is absent, which the next step turns into an
        // array. Returning false further down needs a match in the list, so a newly made array is
        // not lost.
        nlohmann::json& list = values[Key::DownloadInfoKey];
        if (!list.is_array())
            list = nlohmann::json::array();
        for (const auto& entry : list) {
            // The first path stays: adding a listed key with another path changes nothing, so
            // removeResumeInfo() must run before a key can get a new path.
            if (isResumeEntry(entry) && entry[0] == resourceKey)
                return false;
        }
        list.push_back(nlohmann::json::array({resourceKey, tempPath}));
        return true;
    });
}

void YVPreferences::removeResumeInfo(const std::string& resourceKey)
{
    // Every finished download calls this: the file is replaced (and synced) only when something changed.
    YVUserDefaults::update([&](nlohmann::json& values) {
        auto found = values.find(Key::DownloadInfoKey);
        if (found == values.end())
            return false;
        if (!found->is_array()) {
            values.erase(found);
            return true;
        }
        auto& list = *found;
        const auto match = std::find_if(list.begin(), list.end(), [&](const nlohmann::json& entry) {
            return isResumeEntry(entry) && entry[0] == resourceKey;
        });
        if (match == list.end())
            return false;
        // One removal is enough because addResumeInfo() lists a key only once. The temporary file
        // itself is not touched.
        list.erase(match);
        return true;
    });
}

void YVPreferences::resetResumeInfo()
{
    const nlohmann::json list = resumeList();
    if (list.is_array()) {
        for (const auto& entry : list) {
            // Looser than isResumeEntry(): the last string of an array of any length is taken as
            // the path, so odd entries are cleaned up too.
            if (!entry.is_array() || entry.empty() || !entry.back().is_string())
                continue;
            const std::string path = entry.back().get<std::string>();
            if (!isDeletableTempFile(path)) {
                YVLogWarn(YVLogCategoryFileDownload, "resume file left in place, not a download temp file: {}", path);
                continue;
            }
            // Files already gone were turned away by the check above, so ENOENT means the file
            // vanished in between, which is the wanted result.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                YVLogWarn(YVLogCategoryFileDownload, "resume file not deleted: {} ({})", path, errno);
        }
    }
    // Emptied last, so that if the process ends during the loop the remaining files are still
    // listed for the next reset.
    YVUserDefaults::setObject(Key::DownloadInfoKey, nlohmann::json::array());
}

std::string YVPreferences::getTempPath(const std::string& resourceKey)
{
    const nlohmann::json list = resumeList();
    if (list.is_array()) {
        for (const auto& entry : list) {
            // The path is returned as stored, without checking that the file still exists.
            if (isResumeEntry(entry) && entry[0] == resourceKey)
                return entry[1].get<std::string>();
        }
    }
    return {};
}

bool YVPreferences::isResourceKeyExist(const std::string& resourceKey)
{
    const nlohmann::json list = resumeList();
    if (!list.is_array())
        return false;
    return std::any_of(list.begin(), list.end(),
                       [&](const nlohmann::json& entry) { return isResumeEntry(entry) && entry[0] == resourceKey; });
}

std::vector<std::string> YVPreferences::resumeKeys()
{
    std::vector<std::string> keys;
    const nlohmann::json list = resumeList();
    if (!list.is_array())
        return keys;
    // The keys come out in the order they were added, as addResumeInfo() appends at the end.
    for (const auto& entry : list)
        if (isResumeEntry(entry))
            keys.push_back(entry[0].get<std::string>());
    return keys;
}
