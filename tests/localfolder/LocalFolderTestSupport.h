#pragma once

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/support/SparseFiles.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace localtest {

namespace fs = std::filesystem;

inline std::string rawAttribute(const fs::path& path, const char* name)
{
    std::string value;
    platform::xattr::get(path.string(), name, value);
    return value;
}

inline bool hasAttribute(const fs::path& path, const char* name)
{
    size_t length = 0;
    return platform::xattr::size(path.string(), name, length).ok();
}

inline mode_t modeOf(const fs::path& path)
{
    struct stat info
    {
    };
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

using yvtest::holdsNoData;

inline bool isPlaceholderFile(const fs::path& path, std::uintmax_t size)
{
    return fs::is_regular_file(fs::symlink_status(path)) && fs::file_size(path) == size && holdsNoData(path) &&
           hasAttribute(path, SystemExtensionSupports::placeholderKey);
}

// Names in a folder that are no synced names (temporary dot-files left behind).
inline int leftovers(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().starts_with(".yvph-") ? 1 : 0;
    return count;
}

// Runs `body` in a child process as the unprivileged user "nobody"; its exit status, or -1 when the
// switch is refused here (the caller skips).
inline int runAsNobody(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(250);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 250)
        return -1;
    return WEXITSTATUS(status);
}

// The application data folder of the test program, where the open-with list is written.
inline const fs::path& dataHome()
{
    static const fs::path home = [] {
        const fs::path path = fs::temp_directory_path() / ("yv-localfolder-data-" + std::to_string(::getpid()));
        fs::create_directories(path / "KaltoPemraDrive");
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
        return path;
    }();
    return home;
}

} // namespace localtest
