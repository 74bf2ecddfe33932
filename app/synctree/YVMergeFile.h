#pragma once

#include "app/synctree/YVMergeBase.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The file node of the merged tree. Like the base's, the defaults describe a node that knows nothing yet.
class YVMergeFile : public YVMergeBase
{
public:
    virtual bool isLocked() const { return false; }
    // Size in bytes at a position.
    virtual std::int64_t getSize(YVExistPosition) const { return 0; }
    virtual std::optional<std::chrono::system_clock::time_point> getDate(YVExistPosition) const { return std::nullopt; }
    // 0 none, 1 detected, 2 checking.
    virtual std::int64_t virusType() const { return 0; }
    // For a position above 0: sets the name when the node has none, stores size and date for position 1
    // (local), 2 (server) or 4 (last synced) (any other position stores nothing) and sets that position's
    // existence bit.
    virtual void setFileInfo(const std::string& /*name*/, std::int64_t /*fileSize*/,
                             std::optional<std::chrono::system_clock::time_point> /*lastDate*/,
                             std::int64_t /*existPos*/)
    {
    }
};
