/*
 * Stores share properties, group extensions and resource keys in extended attributes of local
 * items, and flags folder trees. The typed savers and getters share store() and load(), which work
 * on plain bytes; the value classes do their own archiving. updateExtraAttribute() brings both
 * share attributes in line with a tree node, removing what the node no longer has. The recursive
 * flagging works separately, through folder descriptors, and watches for a stop of the sync
 * engine.
 */
#include "app/localfolder/YVSharePropertyHelper.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeExtension.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

struct SharePropertyDirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool shareEngineStopped()
{
    return YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

// The one place where these attributes are written, so a failure is logged here and callers need
// only the result.
bool store(const std::string& path, const char* key, const std::string& bytes)
{
    const platform::FileStatus status = platform::xattr::set(path, key, bytes);
    if (!status)
        YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path, status.message);
    return status.ok();
}

std::optional<std::string> load(const std::string& path, const char* key)
{
    std::string bytes;
    const platform::FileStatus status = platform::xattr::get(path, key, bytes);
    // An absent attribute and a failed read both give nothing. Only E2BIG is logged, since a
    // missing attribute is an ordinary case.
    if (!status) {
        if (status.error == E2BIG)
            YVLogWarn(YVLogCategoryXattr, "attribute of another shape: {}", status.message);
        return std::nullopt;
    }
    return bytes;
}

void flagFolder(const std::string& path)
{
    if (!YVFileExtraTool::addSparsefileFlagKeyForFolder(path))
        YVLogError(YVLogCategoryXattr, "failed, addsubsparsefilecountkey : {}", path);
}

// Walks the folders below `folder` through directory descriptors opened without following links.
// Answers NO when the engine stopped during the walk.
bool flagFoldersBelow(int folderFd, const std::string& folderPath)
{
    // fdopendir() takes over the descriptor it gets and closedir() closes it. The duplicate goes
    // that way, while folderFd remains the caller's and serves openat() below.
    const int listFd = ::dup(folderFd);
    // A folder that cannot be listed is skipped and the walk goes on; NO is kept for a stopped
    // engine.
    if (listFd < 0)
        return true;
    const std::unique_ptr<DIR, SharePropertyDirCloser> dir(::fdopendir(listFd));
    if (!dir) {
        ::close(listFd);
        return true;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Checked before each entry, so a stop takes effect without finishing a large folder.
        if (shareEngineStopped())
            return false;
        // O_DIRECTORY refuses plain files and O_NOFOLLOW refuses links, so the walk stays inside
        // the tree and cannot loop through a link. A folder that may not be read is passed over as
        // well, without a flag.
        const int childFd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0)
            continue; // not a folder, or a link
        const std::string childPath = folderPath + "/" + name;
        flagFolder(childPath);
        // The child stays open during its own walk, so every level of depth holds two descriptors:
        // the folder's and the duplicate used for listing.
        const bool running = flagFoldersBelow(childFd, childPath);
        ::close(childFd);
        if (!running)
            return false;
    }
    return true;
}

} // namespace

bool YVSharePropertyHelper::isSharedRootFolder(const YVFileMemberShare* memberShare, const std::string& userId)
{
    // Both conditions are needed: the root of a share owned by someone else answers false, as does
    // a folder below the user's own share root.
    return memberShare && memberShare->isRoot() && memberShare->ownerId() == userId;
}

bool YVSharePropertyHelper::isSharedRootFolder2(const nlohmann::json& memberShare, const std::string& userId)
{
    if (!memberShare.is_object())
        return false;
    const auto owner = memberShare.find("ownerId");
    const auto root = memberShare.find("isRoot");
    if (owner == memberShare.end() || !owner->is_string() || root == memberShare.end())
        return false;
    // The flag may come as a boolean or a number: true and 1 count as root, while false, 0 and the
    // text "1" do not.
    const bool isRoot = root->is_boolean() ? root->get<bool>() : root->is_number() && root->get<double>() != 0;
    return isRoot && owner->get<std::string>() == userId;
}

bool YVSharePropertyHelper::saveSharePropertyToPath(const std::string& path, const YVFileSharedProperty* value)
{
    // A null value answers false and leaves a stored attribute in place; removing one takes
    // deleteExtrShareProperty().
    return value && store(path, kSharePropertyKey, value->archivedData());
}

std::optional<YVFileSharedProperty> YVSharePropertyHelper::getShareProperty(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    const auto bytes = load(path, kSharePropertyKey);
    // Bytes that cannot be read as a share property give nothing, like a missing attribute.
    return bytes ? YVFileSharedProperty::unarchive(*bytes) : std::nullopt;
}

bool YVSharePropertyHelper::deleteExtrShareProperty(const std::string& path)
{
    return !path.empty() && platform::xattr::remove(path, kSharePropertyKey).ok();
}

bool YVSharePropertyHelper::saveGroupExtensionToPath(const std::string& path, const YVMergeExtension* value)
{
    return value && store(path, kGroupExtensionKey, value->archivedData());
}

std::optional<YVMergeExtension> YVSharePropertyHelper::getGroupExtension(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    const auto bytes = load(path, kGroupExtensionKey);
    return bytes ? YVMergeExtension::unarchive(*bytes) : std::nullopt;
}

bool YVSharePropertyHelper::deleteExtGroupExtension(const std::string& path)
{
    return !path.empty() && platform::xattr::remove(path, kGroupExtensionKey).ok();
}

void YVSharePropertyHelper::updateExtraAttribute(const std::string& path, const YVFileSharedProperty* shareProperty,
                                                 const YVMergeExtension* groupExtension)
{
    // Null means that the item no longer has the value, so the old attribute is deleted and cannot
    // be read back later as current. The two attributes are independent: a failure with the first
    // does not stop the second.
    if (shareProperty)
        saveSharePropertyToPath(path, shareProperty);
    else
        deleteExtrShareProperty(path);
    if (groupExtension)
        saveGroupExtensionToPath(path, groupExtension);
    else
        deleteExtGroupExtension(path);
}

void YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(const YVMergeBase& node)
{
    if (!node.isExist(YVExistPosition::Local))
        return;
    auto path = node.getFullPath(YVExistPosition::Local);
    if (!path || path->empty())
        return;
    // Both results are held in local variables so that the raw pointers passed on stay valid
    // during the call.
    const auto property = node.sharePropery();
    const auto extension = node.extension();
    updateExtraAttribute(*path, property.get(), extension.get());
}

bool YVSharePropertyHelper::saveResourcekey(const std::string& resourceKey, const std::string& toPath)
{
    if (resourceKey.empty() || toPath.empty())
        return false;
    // Written as a JSON string, so the key abc is stored with its quotes. This replaces the fresh
    // marker under the same attribute key, and the item still counts as marked because the value
    // is not empty.
    return store(toPath, SystemExtensionSupports::placeholderKey, nlohmann::json(resourceKey).dump());
}

std::optional<std::string> YVSharePropertyHelper::getResourcekeyByPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    const auto bytes = load(path, SystemExtensionSupports::placeholderKey);
    if (!bytes)
        return std::nullopt;
    const nlohmann::json value = platform::parseJson(*bytes);
    // A fresh marker (the integer mark) holds no key yet.
    if (value.is_discarded() || !value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

bool YVSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(const std::string& folderPath)
{
    return !folderPath.empty() && YVFileExtraTool::addSparsefileFlagKeyForFolder(folderPath);
}

bool YVSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(const std::string& folderPath)
{
    // The top folder is flagged before the engine is asked, so it gets its flag even when the
    // answer is false.
    flagFolder(folderPath);
    if (shareEngineStopped())
        return false;
    // A path that is a link, is not a folder or cannot be opened has nothing to walk, which is not
    // treated as a stop.
    const int folderFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return true;
    // Child paths are built as base, slash and name, so "/a/b//" is cut to "/a/b" to avoid doubled
    // slashes.
    std::string base = folderPath;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    flagFoldersBelow(folderFd, base);
    ::close(folderFd);
    return true;
}
