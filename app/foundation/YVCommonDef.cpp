#include "app/foundation/YVCommonDef.h"

#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "platform/files/XdgPaths.h"
#include "platform/volumes/Volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <mutex>

namespace {

// Folders of the other desktop platform that a path may never lie in (plain prefixes, as there).
constexpr std::array<std::string_view, 3> kSystemFolderPrefixes = {"/System", "/Library", "/Applications"};
// Top folders of a Linux system. A path inside one of them is special; "lib" stands for every top
// folder whose name starts with it (lib32, lib64, libx32).
constexpr std::array<std::string_view, 13> kLinuxSystemFolders = {
    "proc", "sys", "dev", "run", "boot", "etc", "usr", "bin", "sbin", "var", "opt", "mnt", "media",
};
constexpr std::string_view kLinuxLibraryFolderPrefix = "lib";

std::string homeDirectory()
{
    const std::string home = platform::xdg::homeDir();
    return home.empty() ? "/" : home;
}

bool isInLinuxSystemFolder(std::string_view path)
{
    const auto components = YVPathText::pathComponents(path);
    if (components.size() < 2 || components[0] != "/")
        return false;
    const std::string& top = components[1];
    if (top.starts_with(kLinuxLibraryFolderPrefix))
        return true;
    for (const auto folder : kLinuxSystemFolders)
        if (top == folder)
            return true;
    return false;
}

bool isOnEjectableMedia(std::string_view path)
{
    for (const auto& mountPoint : YVCommonDef::getListOfEjectableMedia())
        // A system started from a stick has "/" on removable media; that must not make every path special.
        if (mountPoint != "/" && path.starts_with(mountPoint))
            return true;
    return false;
}

std::mutex freeSpaceMutex;
YVCommonDef::FreeSpaceSource freeSpaceSource;

} // namespace

std::int32_t YVCommonDef::comparePath(std::optional<std::string_view> path, std::optional<std::string_view> base)
{
    if (!path || !base)
        return kPathsUnrelated;
    std::string foldedPath = YVUnicodeText::caseFolded(*path);
    std::string foldedBase = YVUnicodeText::caseFolded(*base);
    // Equality is tested before the slashes are added: "/A" and "/a/" are not the same path.
    if (foldedPath == foldedBase)
        return kSamePath;
    if (!foldedPath.ends_with('/'))
        foldedPath += '/';
    if (!foldedBase.ends_with('/'))
        foldedBase += '/';
    if (foldedPath.starts_with(foldedBase))
        return kPathInsideBase;
    if (foldedBase.starts_with(foldedPath))
        return kBaseInsidePath;
    return kPathsUnrelated;
}

bool YVCommonDef::isSpecialFolder(std::string_view path)
{
    if (isOnEjectableMedia(path))
        return true;
    for (const auto prefix : kSystemFolderPrefixes)
        if (path.starts_with(prefix))
            return true;
    if (isInLinuxSystemFolder(path))
        return true;
    if (YVPathText::lastPathComponent(path).starts_with('.'))
        return true;
    if (path.starts_with(getTrashDirectory()))
        return true;
    return path == "/";
}

std::string YVCommonDef::getTrashDirectory()
{
    // The freedesktop home trash, where items of the home volume go.
    return platform::xdg::dataHome() + "/Trash";
}

std::vector<std::string> YVCommonDef::getListOfEjectableMedia()
{
    return platform::volumes::removableMountPoints();
}

std::int64_t YVCommonDef::getLocalDiskSize()
{
    const auto size = platform::volumes::volumeSize(homeDirectory());
    return size ? static_cast<std::int64_t>(size->totalBytes) : 0;
}

std::int64_t YVCommonDef::getFreeDiskSpaceLeft()
{
    const auto size = platform::volumes::volumeSize(homeDirectory());
    return size ? static_cast<std::int64_t>(size->availableBytes) : 0;
}

std::int64_t YVCommonDef::getFreeDiskSpaceLeft(const std::string& path)
{
    {
        std::lock_guard lock(freeSpaceMutex);
        if (freeSpaceSource)
            return freeSpaceSource(path);
    }
    struct statvfs facts
    {
    };
    if (path.empty() || ::statvfs(path.c_str(), &facts) != 0)
        return 0;
    return static_cast<std::int64_t>(facts.f_bavail) * static_cast<std::int64_t>(facts.f_frsize);
}

void YVCommonDef::setFreeSpaceSource(FreeSpaceSource source)
{
    std::lock_guard lock(freeSpaceMutex);
    freeSpaceSource = std::move(source);
}

bool YVCommonDef::isExistSyncUrlPath(std::optional<std::string_view> path)
{
    if (!path || path->empty())
        return false;
    struct stat facts
    {
    };
    return ::stat(std::string(*path).c_str(), &facts) == 0;
}

std::string YVCommonDef::getLogFormatString(std::initializer_list<std::string_view> entries)
{
    std::string text;
    for (const auto entry : entries) {
        text += entry;
        text += ' ';
    }
    if (!text.empty())
        text.pop_back();
    return text;
}
