#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace benchwalk {

// Counts the items below `name` (relative to the folder `parent`, or AT_FDCWD) with the bare system calls,
// hidden ones left out: the floor a tree's local load is measured against.
inline std::size_t walk(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::size_t count = 0;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat property
        {
        };
        if (::fstatat(fd, entry->d_name, &property, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ++count;
        if (S_ISDIR(property.st_mode))
            folders.emplace_back(entry->d_name);
    }
    for (const auto& folder : folders)
        count += walk(fd, folder.c_str());
    ::closedir(dir);
    return count;
}

} // namespace benchwalk
