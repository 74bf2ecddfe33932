/*
 * Gives the root node its own rule for name clashes and keeps its two optional root paths. Whether
 * an added node replaces a namesake depends on kExistSharedFolder, which addSubItem raises and
 * removeSubItem lowers; otherwise adding falls back to the base folder. The paths are copied in
 * and out under the node's striped lock.
 */
#include "app/synctree/YVMergeRootFolder.h"

#include "app/foundation/YVSyncRootLayout.h"
#include "app/synctree/YVNodeLocks.h"

YVMergeRootFolder::YVMergeRootFolder()
{
    setIsRoot(true);
}

YVMergeRootFolder::~YVMergeRootFolder() = default;

void YVMergeRootFolder::addSubItem(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    node->setParent(weak_from_this().lock());
    const std::string name = node->name();
    if (name == YVSharedFolderName) {
        replaceChild(nameKey(name), node);
        setFlag(kExistSharedFolder, true);
        return;
    }
    if (!flag(kExistSharedFolder)) {
        YVMergeFolder::addSubItem(node);
        return;
    }
    if (!name.empty())
        replaceChild(nameKey(name), node);
}

void YVMergeRootFolder::removeSubItem(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    if (node->name() == YVSharedFolderName)
        setFlag(kExistSharedFolder, false);
    YVMergeFolder::removeSubItem(node);
}

void YVMergeRootFolder::removeAllFoldersAndFiles()
{
    clearChildren();
}

std::optional<std::string> YVMergeRootFolder::localPath() const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return localPath_;
}

// After the swap the parameter holds the old path and outlives the guard, so that text is freed
// outside the lock.
void YVMergeRootFolder::setLocalPath(std::optional<std::string> value)
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    localPath_.swap(value);
}

std::optional<std::string> YVMergeRootFolder::serverPath() const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return serverPath_;
}

void YVMergeRootFolder::setServerPath(std::optional<std::string> value)
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    serverPath_.swap(value);
}

// Both getters take the node lock themselves and the mutex is not recursive, so a caller must not
// hold it.
std::optional<std::string> YVMergeRootFolder::rootPathFor(std::int64_t position) const
{
    if (position == 1)
        return localPath();
    if (position == 2)
        return serverPath();
    return std::nullopt;
}
