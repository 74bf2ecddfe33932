#include "app/synctree/YVTreeNodeManger.h"

#include "platform/core/NoDestructor.h"

#include <mutex>

namespace {

struct InstalledLookup
{
    std::mutex mutex;
    YVTreeNodeManger::Lookup lookup;
};

InstalledLookup& installed()
{
    static platform::NoDestructor<InstalledLookup> instance;
    return *instance;
}

} // namespace

std::shared_ptr<YVMergeBase> YVTreeNodeManger::getTreeNodeWithPath(const std::string& localPath)
{
    Lookup lookup;
    {
        std::lock_guard lock(installed().mutex);
        lookup = installed().lookup;
    }
    // Called without the lock: the tree takes its own locks.
    return lookup ? lookup(localPath) : nullptr;
}

void YVTreeNodeManger::setLookup(Lookup lookup)
{
    std::lock_guard lock(installed().mutex);
    installed().lookup = std::move(lookup);
}
