/*
 * Reads an item's creation time through statx.
 */
#include "platform/files/BirthTime.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

std::optional<double> birthTime(const std::string& path)
{
    struct statx info
    {
    };
    // statx can succeed without a birth time; the returned mask tells whether the field was
    // filled.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || (info.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9;
}

} // namespace platform
