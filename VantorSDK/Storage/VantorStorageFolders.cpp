/*
 * Builds the paths of the log library's storage and creates each folder when its path is asked
 * for. The public getters pass a fixed name to folder(), which joins it to the base folder and
 * runs makeFolders, so a path comes back only once its directory exists. No result is cached: each
 * call checks the disk again, and a folder deleted meanwhile is made anew.
 */
#include "VantorSDK/Storage/VantorStorageFolders.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "platform/files/XdgPaths.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Makes `path` and its missing parents, each new one 0700; answers the errno of the failure, 0 on success.
int makeFolders(const std::string& path)
{
    struct stat info = {};
    // stat follows symbolic links, so a link to a directory passes; a regular file at the path
    // gives ENOTDIR.
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    const auto slash = path.find_last_of('/');
    // Ends the recursion at the root: "/a/b" recurses into "/a", whose only slash is at 0, so "/a"
    // is made directly.
    if (slash != std::string::npos && slash > 0)
        if (const int error = makeFolders(path.substr(0, slash)); error != 0)
            return error;
    // EEXIST counts as success, because another process may make the folder between the stat and
    // this call.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

} // namespace

VantorStorageFolders::VantorStorageFolders(std::string baseFolder) : baseFolder_(std::move(baseFolder)) {}

VantorStorageFolders VantorStorageFolders::forApplication(const std::string& applicationId)
{
    return VantorStorageFolders(platform::xdg::dataHome() + "/" + applicationId + "/" + VANTOR_BUNDLE_IDENTIFIER);
}

std::optional<std::string> VantorStorageFolders::folder(const char* name) const
{
    const std::string path = baseFolder_ + "/" + name;
    if (const int error = makeFolders(path); error != 0) {
        VantorDiagLog(4, "create directory {} failed,reason {}", path, std::strerror(error));
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> VantorStorageFolders::dataBaseFolder() const
{
    return folder(kDataBaseFolder);
}

std::optional<std::string> VantorStorageFolders::crashFolder() const
{
    return folder(kCrashFolder);
}

std::optional<std::string> VantorStorageFolders::fileFolder() const
{
    return folder(kFileFolder);
}

std::optional<std::string> VantorStorageFolders::dataBaseFilePath() const
{
    const auto dataBase = dataBaseFolder();
    if (!dataBase)
        return std::nullopt;
    return *dataBase + "/" + kDataBaseFile;
}
