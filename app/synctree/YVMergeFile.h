#pragma once

#include "app/synctree/YVMergeBase.h"

#include <chrono>
#include <cstdint>
#include <optional>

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
};
