/*
 * Builds the folder paths the application works with and stores the one the user chooses, the sync
 * root. The log paths start from the developer folder and add a user id, which is checked to be a
 * plain folder name before it is joined. The sync root is read from the per-user configuration on
 * each call, and the shared, group and public folders are derived from it. The database user id is
 * the only state held in memory here; a mutex guards it, and getDataBaseDirectory() prefers it to
 * the stored user id.
 */
#include "app/foundation/YVPreferences.h"

#include "app/foundation/FileUtil.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVPreferencesStore.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/DeveloperFolder.h"
#include "platform/files/XdgPaths.h"

#include <nlohmann/json.hpp>

#include <mutex>

// The log root, the per-user folder, the sync root and the fixed folders under it.

namespace Key = YVPreferencesKey;
using YVPreferencesStore::isSafeComponent;
using YVPreferencesStore::lookup;
using YVPreferencesStore::readUserConfig;
using YVPreferencesStore::stringValue;

namespace {

constexpr const char* kLogRootName = "PemraDrive_Log.localized";
constexpr const char* kFixedRootName = "Kalto Pemra Drive";
constexpr const char* kOldRootName = "PemraDrive";
constexpr const char* kOldLogFolder = "PemraDrive_Log.localized/Sync Log";

// ---- database user id -----------------------------------------------------------------------------

struct DataBaseUser
{
    // Guards id. Setter and getter both lock it, and the getter returns a copy, so no reference to
    // the string leaves the lock.
    std::mutex mutex;
    std::string id;
};

// Never destroyed: the database's writer asks for it until the process ends.
DataBaseUser& dataBaseUser()
{
    static platform::NoDestructor<DataBaseUser> instance;
    return *instance;
}

} // namespace

// ==== Folders ======================================================================================

std::string YVPreferences::newLogDirectory()
{
    const std::string folder = platform::developer::userFolder();
    // An empty base is passed on as empty. Joining it anyway would give
    // "/PemraDrive_Log.localized", a folder at the top of the file system.
    return folder.empty() ? std::string{} : folder + "/" + kLogRootName;
}

std::string YVPreferences::newPersonalLogDirectory()
{
    const std::optional<std::string> user = getUserIDNum();
    if (!user)
        return {};
    // The id comes from a settings file and becomes part of a path, so it is checked before
    // joining; a value with path parts in it could otherwise lead out of the log root.
    if (!isSafeComponent(*user)) {
        YVLogError(YVLogCategoryLocalPlist, "user id is not a folder name; no per-user folder");
        return {};
    }
    const std::string root = newLogDirectory();
    return root.empty() ? std::string{} : root + "/" + *user;
}

// ==== Sync root and fixed paths ====================================================================

void YVPreferences::setUrlFormatRootDirectory(const std::string& path)
{
    if (path.empty())
        return;
    setUserConfigForKey(Key::URLFormat, path);
}

std::optional<std::string> YVPreferences::getUrlFormatRootDirectory()
{
    return stringValue(lookup(*readUserConfig(), Key::URLFormat));
}

std::string YVPreferences::getLocationSyncRootPath()
{
    return getUrlFormatRootDirectory().value_or(std::string{});
}

void YVPreferences::removeUrlFormatRootDirectory()
{
    // The null pointer becomes a JSON null, which setUserConfigForKey() takes as the order to
    // remove the key.
    setUserConfigForKey(Key::URLFormat, nullptr);
}

std::string YVPreferences::getLocationRootName()
{
    std::string path = getLocationSyncRootPath();
    // One trailing slash is removed, otherwise the last component would be empty:
    // "/data/PemraDrive/" becomes "/data/PemraDrive" and its last part matches the old name.
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    // With no slash in the path, find_last_of() returns npos and adding 1 wraps to 0, so the whole
    // text is compared. An empty sync root gives an empty part and so the fixed name.
    const std::string last = path.substr(path.find_last_of('/') + 1);
    return last == kOldRootName ? kOldRootName : kFixedRootName;
}

std::string YVPreferences::getShareFolderRootDirectory()
{
    // Without a sync root this gives "/" plus the name, while the group and public folders give
    // the bare name. None of them is empty then, so a caller must test getLocationSyncRootPath()
    // to learn whether a root is set.
    return getLocationSyncRootPath() + "/" + std::string(YVSharedFolderName);
}

std::string YVPreferences::getGroupFolderRootDirectory()
{
    return YVPathText::appendingPathComponent(getLocationSyncRootPath(), std::string(YVGroupFolderName));
}

std::string YVPreferences::getPublicFolderRootDirectory()
{
    return YVPathText::appendingPathComponent(getLocationSyncRootPath(), std::string(YVPublicFolderName));
}

std::string YVPreferences::fixedLocationRootName()
{
    return kFixedRootName;
}
std::string YVPreferences::getOldLocationRootName()
{
    return kOldRootName;
}

std::string YVPreferences::defaultYorviRootDirectory()
{
    const std::string downloads = platform::xdg::downloadsDir();
    // When the downloads folder is unknown, the suggestion is placed directly under "/".
    return YVPathText::appendingPathComponent(downloads.empty() ? std::string("/") : downloads, kFixedRootName);
}

std::optional<std::string> YVPreferences::getDataBaseDirectory()
{
    std::string user = dataBaseUserId();
    // The stored id is used only while no database user has been set. A database user id that
    // fails the check below gives no folder; it does not fall back to the stored id.
    if (user.empty())
        user = getUserIDNum().value_or(std::string{});
    if (user.empty())
        return std::nullopt;
    if (!isSafeComponent(user)) {
        YVLogError(YVLogCategoryLocalPlist, "user id is not a folder name; no database folder");
        return std::nullopt;
    }
    const std::string root = newLogDirectory();
    if (root.empty())
        return std::nullopt;
    return root + "/" + user;
}

void YVPreferences::setDataBaseUserId(const std::string& userId)
{
    DataBaseUser& user = dataBaseUser();
    std::lock_guard<std::mutex> guard(user.mutex);
    user.id = userId;
}

std::string YVPreferences::dataBaseUserId()
{
    DataBaseUser& user = dataBaseUser();
    std::lock_guard<std::mutex> guard(user.mutex);
    return user.id;
}

std::string YVPreferences::oldLogDirectory()
{
    const std::string documents = platform::xdg::documentsDir();
    return documents.empty() ? std::string{} : documents + "/" + kOldLogFolder;
}

std::string YVPreferences::oldPersonalLogDirectory()
{
    const std::string user = lastUsername();
    const std::string root = oldLogDirectory();
    // The old layout names its folders by login name, not by numeric id, so the login name is what
    // gets checked here.
    if (root.empty() || !isSafeComponent(user))
        return {};
    return root + "/" + user;
}

bool YVPreferences::isAlphaVersion()
{
    const std::string path = FileUtil::GetConfigFilePath();
    // The file is created before it is read. A new, empty file lacks the key, so the last argument
    // of GetBool() decides and the answer is false.
    if (!FileUtil::IsFileExist(path))
        FileUtil::ForceFile(path);
    CIni ini;
    ini.SetFile(path);
    return ini.GetBool("YORVI_COMMON", "IS_ALPHA_VERSION", false);
}
