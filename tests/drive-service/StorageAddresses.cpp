/*
 * Joins the service's current origin, a fixed prefix and the file's key into storage addresses;
 * the version in a download address is the item's updateDate, so the address changes with it.
 */
#include "tests/drive-service/StorageAddresses.h"

namespace drivesvc {

std::int64_t storageVersion(const ItemView& file)
{
    return file.item.updateDate;
}

std::string storageUploadPath(const std::string& fileId)
{
    return kStorageUploadPrefix + fileId;
}

std::string storageUploadUrl(const ServiceState& state, const std::string& fileId)
{
    return state.origin() + storageUploadPath(fileId);
}

std::string storageDownloadUrl(const ServiceState& state, const ItemView& file)
{
    return state.origin() + kStorageDownloadPrefix + file.item.resourceKey +
           "?v=" + std::to_string(storageVersion(file));
}

} // namespace drivesvc
