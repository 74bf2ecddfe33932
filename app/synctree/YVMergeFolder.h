#pragma once

#include "app/synctree/YVMergeBase.h"

#include <atomic>

// A folder node of the merged tree.
class YVMergeFolder : public YVMergeBase
{
public:
    bool isDir() const override { return true; }

    // YES for a shared root folder that the user owns.
    bool isMySharedRootFolder() const { return isMySharedRootFolder_.load(); }
    void setIsMySharedRootFolder(bool value) { isMySharedRootFolder_.store(value); }

private:
    std::atomic<bool> isMySharedRootFolder_{false};
};
