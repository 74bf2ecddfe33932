#pragma once

#include "app/synctree/YVMergeExtension.h"

#include <memory>
#include <mutex>

// One node of the merged tree. A node knows its parent weakly (the parent owns its children) and may
// carry an extension. Thread-safe: the links are guarded by one small mutex per node.
class YVMergeBase
{
public:
    YVMergeBase() = default;
    virtual ~YVMergeBase() = default;
    YVMergeBase(const YVMergeBase&) = delete;
    YVMergeBase& operator=(const YVMergeBase&) = delete;

    virtual bool isDir() const { return false; }

    // The parent node; null at the top or when the parent is gone.
    std::shared_ptr<YVMergeBase> parent() const;
    void setParent(const std::shared_ptr<YVMergeBase>& parent);

    // The node's extension, possibly null.
    std::shared_ptr<const YVMergeExtension> extension() const;
    void setExtension(std::shared_ptr<const YVMergeExtension> extension);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<YVMergeBase> parent_;
    std::shared_ptr<const YVMergeExtension> extension_;
};
