/*
 * Creates a placeholder and puts it in place only where nothing stands yet. excute looks for an
 * existing item, then calls createSparseFileUseFTruncate, which builds the file, asks the hook and
 * places it. Afterwards excute marks a new placeholder read-only when its tree node says so, and
 * reports the outcome to the completion.
 */
#include "app/localfolder/YVCreateSparseFileTask.h"

#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <sys/stat.h>

#include <cerrno>

int createSparseFileUseFTruncate(const char* path, std::int64_t length)
{
    return createSparseFileUseFTruncate(path, length, YVPlaceholderHooks{});
}

int createSparseFileUseFTruncate(const char* path, std::int64_t length, const YVPlaceholderHooks& hooks,
                                 const std::optional<timespec>& modified)
{
    if (path == nullptr || *path == '\0')
        return -1;
    YVPlaceholderBuilder builder(path, hooks);
    if (!builder.build(length, modified))
        return -1;
    // Asked between building and placing: when the hook answers false, nothing is placed and the
    // result is -1.
    if (hooks.beforeRename && !hooks.beforeRename())
        return -1;
    // An item that appeared meanwhile stays as it is.
    return builder.placeNew() ? 0 : -1;
}

YVCreateSparseFileTask::YVCreateSparseFileTask(std::string path, std::uint64_t size, Completion invoke)
    : path_(std::move(path)), size_(size), invoke_(std::move(invoke))
{
}

YVCreateSparseFileTask YVCreateSparseFileTask::taskWithPath(const std::string& path, std::uint64_t size,
                                                            Completion invoke)
{
    return YVCreateSparseFileTask(path, size, std::move(invoke));
}

bool YVCreateSparseFileTask::excute(const YVPlaceholderHooks& hooks, const std::optional<timespec>& modified)
{
    struct stat info
    {
    };
    bool created = false;
    // Only ENOENT counts as free. Any other lstat failure, such as EACCES, ends like an existing
    // item, and so does a dangling link, since lstat does not follow it.
    if (::lstat(path_.c_str(), &info) != 0 && errno == ENOENT)
        created = createSparseFileUseFTruncate(path_.c_str(), static_cast<std::int64_t>(size_), hooks, modified) == 0;
    else
        errno = EEXIST;
    // Only the placeholder made here is marked; an item that stood at the path is left alone.
    if (created) {
        const auto node = YVTreeNodeManger::getTreeNodeWithPath(path_);
        if (node && node->isReadOnly())
            YVFileTypeManager::setPath(path_, true);
    }
    // Runs on the calling thread before excute returns, on failure too.
    if (invoke_)
        invoke_(created);
    return created;
}
