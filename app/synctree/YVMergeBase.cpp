#include "app/synctree/YVMergeBase.h"

std::shared_ptr<YVMergeBase> YVMergeBase::parent() const
{
    std::lock_guard lock(mutex_);
    return parent_.lock();
}

void YVMergeBase::setParent(const std::shared_ptr<YVMergeBase>& parent)
{
    std::lock_guard lock(mutex_);
    parent_ = parent;
}

std::shared_ptr<const YVMergeExtension> YVMergeBase::extension() const
{
    std::lock_guard lock(mutex_);
    return extension_;
}

void YVMergeBase::setExtension(std::shared_ptr<const YVMergeExtension> extension)
{
    std::lock_guard lock(mutex_);
    extension_ = std::move(extension);
}
