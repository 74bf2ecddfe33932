#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One local change of the sync root as the file watch reports it. Paths are the kernel's bytes.
class YVFileSystemEventObject
{
public:
    // Event codes: one per record, not a bit set.
    static constexpr std::int32_t kOther = 0;
    static constexpr std::int32_t kRemoved = 1;
    static constexpr std::int32_t kCreated = 2;
    static constexpr std::int32_t kRenamed = 4;
    static constexpr std::int32_t kMovedIn = 8;
    static constexpr std::int32_t kModified = 16;
    static constexpr std::int32_t kMovedAway = 32;
    static constexpr std::int32_t kRootChanged = 128;

    bool isFolder = false;
    // Made by cloning; there is no such flag here, so always NO.
    bool isTemp = false;
    std::int32_t event = kOther;
    // Set only for renames (4) and root changes (128).
    std::optional<std::string> orgPath;
    std::string destPath;

    // "orgpath:%@, destpath:%@, isfolder:%d, event:%d".
    std::string description() const;
};
