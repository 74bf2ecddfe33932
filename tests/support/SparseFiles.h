#pragma once

// Whether a file holds data: placeholders are sparse files of the server's size with no data range at all
// (attribute blocks do not count).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace yvtest {

// True when the file holds no data range: SEEK_DATA finds nothing. False also when it can't be opened.
inline bool holdsNoData(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool none = ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
    ::close(fd);
    return none;
}

} // namespace yvtest
