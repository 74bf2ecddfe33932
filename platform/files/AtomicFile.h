#pragma once

#include "platform/files/FileStatus.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Replaces `path` as a whole: the bytes go to a sibling temp file, which is synced and renamed over
// the path. Readers see either the old or the new content, never a part; the old file is never
// deleted first. The folder must exist.
FileStatus writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Reads the whole file. Files larger than `maxBytes` are refused (EFBIG) rather than read.
FileStatus readWholeFile(const std::string& path, std::string& bytes, size_t maxBytes = 64u << 20);

} // namespace platform
