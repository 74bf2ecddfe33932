#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <time.h>

namespace platform {

// What tells one version of a file from the next without reading it: a file replaced by a rename has another
// inode, one written in place another size or modification time. Readers that keep what they parsed of a
// file compare it to decide whether to read the file again.
struct FileVersion
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    // The version of the file at `path` now; none where it cannot be looked at.
    static std::optional<FileVersion> of(const std::string& path);

    bool operator==(const FileVersion& other) const;
};

} // namespace platform
