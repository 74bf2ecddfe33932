#include "platform/channel/ChannelFolder.h"

#include "platform/channel/ChannelLog.h"
#include "platform/core/StableHash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kChannelFolderName = "yorvi";

ChannelError folderError(const std::string& folder, const std::string& why)
{
    return {ChannelStatus::BadFolder, "channel folder " + folder + ": " + why};
}

// A name is used as a file name only when it cannot leave the folder or hide as a special entry.
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.front() != '.';
}

} // namespace

ChannelResult<std::string> ChannelFolder::ensureFolder(const std::string& folder, mode_t mode, bool requirePrivate)
{
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return folderError(folder, std::string("cannot be made: ") + std::strerror(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return folderError(folder, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        return folderError(folder, "is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return folderError(folder, "is not a folder");
    if (!requirePrivate)
        return folder;
    if (info.st_uid != ::geteuid())
        return folderError(folder, "belongs to uid " + std::to_string(info.st_uid));
    if ((info.st_mode & 077) != 0) {
        char modeText[8];
        std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return folderError(folder, std::string("is open to other users (mode ") + modeText + ")");
    }
    return folder;
}

ChannelResult<std::string> ChannelFolder::path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return ensureFolder(std::string(runtime) + "/" + kChannelFolderName, 0700, true);
    return fallbackFolder("/tmp");
}

std::string ChannelFolder::fallbackName(const std::string& parent, unsigned index)
{
    std::string name = parent + "/" + kChannelFolderName + "-" + std::to_string(::geteuid());
    return index == 0 ? name : name + "-" + std::to_string(index);
}

// Every program of the user walks the same names in the same order, so all of them meet in one folder: the
// first of the user's own private folders that is there, else the first name that can be made. Someone else
// can make a name first in a shared folder (to squat it or to listen in); that name is passed over.
ChannelResult<std::string> ChannelFolder::fallbackFolder(const std::string& parent)
{
    for (unsigned index = 0; index < kFallbackNames; ++index) {
        const std::string folder = fallbackName(parent, index);
        struct stat info
        {
        };
        if (::lstat(folder.c_str(), &info) == 0 && ensureFolder(folder, 0700, true))
            return folder;
    }
    std::string refusals;
    for (unsigned index = 0; index < kFallbackNames; ++index) {
        auto made = ensureFolder(fallbackName(parent, index), 0700, true);
        if (made)
            return made;
        ChannelLog::write(ChannelLog::Level::Warning, made.error().message + "; another name is tried");
        refusals += (refusals.empty() ? "" : "; ") + made.error().message;
    }
    return folderError(parent, "no private channel folder can be made there (" + refusals + ")");
}

ChannelResult<std::string> ChannelFolder::subFolder(const std::string& relative)
{
    auto base = path();
    if (!base)
        return base;
    std::string folder = base.value();
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        folder += "/" + relative.substr(start, end - start);
        auto checked = ensureFolder(folder, 0700, true);
        if (!checked)
            return checked;
        start = end + 1;
    }
    return folder;
}

std::uint64_t ChannelFolder::fnv1a64(const std::string& bytes)
{
    return platform::fnv1a64(bytes);
}

bool ChannelFolder::fitsSocketAddress(const std::string& path)
{
    return path.size() < sizeof(sockaddr_un::sun_path);
}

std::string ChannelFolder::socketName(const std::string& folder, const std::string& name)
{
    if (isPlainFileName(name) && fitsSocketAddress(folder + "/" + name))
        return name;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(name)));
    return hex;
}

std::string ChannelFolder::socketPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + socketName(folder, name);
}

} // namespace platform
