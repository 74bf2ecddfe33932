#include "platform/channel/ChannelFolder.h"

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
    std::string folder = runtime && runtime[0] == '/'
                             ? std::string(runtime) + "/" + kChannelFolderName
                             : "/tmp/" + std::string(kChannelFolderName) + "-" + std::to_string(::geteuid());
    return ensureFolder(folder, 0700, true);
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
