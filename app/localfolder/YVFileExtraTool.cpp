#include "app/localfolder/YVFileExtraTool.h"

#include "app/localfolder/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/ExtendedAttributes.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace {

constexpr const char* kFlagQueueLabel = "drive-manager-sparsefilecountQueue";
constexpr auto kFlagWriteBound = std::chrono::seconds(30);

platform::DispatchQueue& flagQueue()
{
    // Never destroyed: flag writes may still be queued while the process exits.
    static platform::NoDestructor<platform::DispatchQueuePtr> queue(platform::DispatchQueue::create(kFlagQueueLabel));
    return **queue;
}

std::string withTrailingSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path;
}

// Stores the archived number 1 under `key`, on the flag queue (inline when already on it).
bool setFlag(const std::string& folderPath, const char* key)
{
    const std::string path = withTrailingSlash(folderPath);
    bool stored = false;
    const bool ran = flagQueue().sync(
        [&] {
            const platform::FileStatus status = platform::xattr::setArchived(path, key, 1);
            if (!status)
                YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path,
                           status.message);
            stored = status.ok();
        },
        kFlagWriteBound);
    if (!ran)
        YVLogError(YVLogCategoryXattr, "folder flag not written, attribute queue busy: {}", path);
    return ran && stored;
}

} // namespace

bool YVFileExtraTool::addSparsefileFlagKeyForFolder(const std::string& folderPath)
{
    return setFlag(folderPath, SystemExtensionSupports::placeholderTargetKey);
}

bool YVFileExtraTool::addPlacefolderRootfolderFlag(const std::string& folderPath)
{
    return setFlag(folderPath, SystemExtensionSupports::placeholderRootfolderFlagKey);
}

bool YVFileExtraTool::getPlacefolderRootfolderFlag(const std::string& path)
{
    nlohmann::json value;
    if (!platform::xattr::getArchived(path, SystemExtensionSupports::placeholderRootfolderFlagKey, value))
        return false;
    return value.is_number() && value.get<double>() == 1;
}
