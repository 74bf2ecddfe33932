/*
 * Writes and reads the placeholder, read-only and malware marks of local items and spreads the
 * read-only state down a merge tree. Placeholder and malware marks are written here as attributes,
 * while the read-only mark is delegated to YVItemMarks. The tree walk takes one folder at a time:
 * it marks the folder on disk, then, for the share, group and public kinds, updates the file and
 * sub-folder nodes along with their paths and recurses.
 */
#include "app/localfolder/YVFileTypeManager.h"

#include "app/foundation/YVItemMarks.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/files/ExtendedAttributes.h"

#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include "platform/core/CallStack.h"
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The live call stack of this thread as text, one frame a line; empty when none can be made.
std::string callStackText()
{
    std::string text;
    for (const std::string& frame : platform::callStackSymbols())
        text.append(frame).append("\n");
    return text;
}

bool isFolderAt(const std::string& path)
{
    struct stat info
    {
    };
    // lstat looks at the item itself, so a link to a folder is not a folder here; neither is a
    // path that cannot be examined.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void setReadOnlyOverTree(const std::shared_ptr<YVMergeFolder>& folder, bool isReadOnly)
{
    // A folder without a local path gets no mark, but the walk can still go on to its children.
    // Its node flag is not set here: for a sub-folder the calling level has done that just before.
    if (const auto path = folder->getFullPath(YVExistPosition::Local))
        YVFileTypeManager::setPath(*path, isReadOnly);
    const YVSyncTarget kind = folder->syncType();
    if (kind != YVSyncTarget::Share && kind != YVSyncTarget::Group && kind != YVSyncTarget::Public)
        return;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) {
        file->setReadOnly(isReadOnly);
        if (const auto path = file->getFullPath(YVExistPosition::Local))
            YVFileTypeManager::setPath(*path, isReadOnly);
    });
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& child, bool&) {
        // Starts afresh for each child, so one child's own setting does not leak to its siblings.
        // With a read-only parent and a child share root whose member share is writable, the child
        // gets false and hands that down.
        bool childReadOnly = isReadOnly;
        // In a shared drive a sub-folder that is its own share root follows its own member share.
        if (kind == YVSyncTarget::Public) {
            const auto property = child->sharePropery();
            if (property && property->memberShare() && property->memberShare()->isRoot())
                childReadOnly = property->memberShare()->isReadOnly();
        }
        child->setReadOnly(childReadOnly);
        // The child's own kind decides whether the walk goes deeper.
        setReadOnlyOverTree(child, childReadOnly);
    });
}

} // namespace

bool YVFileTypeManager::setFile(const std::string& path, int type)
{
    const char* key = SystemExtensionSupports::placeholderKey;
    // Handled before the folder check, so a marker can be taken off a folder although this method
    // refuses to put one there.
    if (type != 0) {
        platform::xattr::remove(path, key);
        return true;
    }
    if (isFolderAt(path)) {
        // Without a stack nothing is logged, yet the folder is refused all the same.
        if (const std::string stack = callStackText(); !stack.empty())
            YVLogFatal(YVLogCategoryXattr, "file xattr set to folder!\n{}", stack);
        return false;
    }
    if (platform::FileStatus status = platform::xattr::set(path, key, YVItemMarks::integerMark(0)); !status) {
        YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path, status.message);
        return false;
    }
    return true;
}

void YVFileTypeManager::setFileMalware(const std::string& path)
{
    if (platform::FileStatus status =
            platform::xattr::set(path, SystemExtensionSupports::YV_XATTR_Malware_Key, YVItemMarks::integerMark(1));
        !status)
        YVLogError(YVLogCategoryXattr, "set xattr malware failed!\npath: {}\nerror: {}", path, status.message);
}

void YVFileTypeManager::setFolderReadOnly(const std::shared_ptr<YVMergeFolder>& folder, bool isReadOnly)
{
    if (folder)
        setReadOnlyOverTree(folder, isReadOnly);
}

bool YVFileTypeManager::isSetReadOnlyAttrForPath(const std::string& path)
{
    return YVItemMarks::isReadOnly(path);
}

void YVFileTypeManager::setPath(const std::string& path, bool isReadOnly)
{
    setPath(path, isReadOnly, 0);
}

void YVFileTypeManager::setPath(const std::string& path, bool isReadOnly, int retryTimes)
{
    YVItemMarks::setReadOnly(path, isReadOnly, retryTimes);
}

bool YVFileTypeManager::isSparseFileOf(const std::string& path)
{
    return YVItemMarks::hasMark(path, SystemExtensionSupports::placeholderKey);
}

int YVFileTypeManager::getTypeOfFile(const std::string& path)
{
    // The numbers match those of setFile: 0 makes it write the marker, 1 is one of the values that
    // make it remove the marker.
    return isSparseFileOf(path) ? 0 : 1;
}
