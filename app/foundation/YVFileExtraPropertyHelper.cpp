/*
 * Stores, reads and removes JSON values in the extended attributes of a file, reducing the
 * platform's statuses to a bool or a null value. Null is refused on writing, so that null on
 * reading can stand for "no value".
 */
#include "app/foundation/YVFileExtraPropertyHelper.h"

#include "app/logging/YVLog.h"
#include "platform/files/ExtendedAttributes.h"

#include <nlohmann/json.hpp>

#include <cerrno>

bool YVFileExtraPropertyHelper::pendingExraAttribute(const std::string& path, const nlohmann::json& propertyValue,
                                                     const std::string& forKey)
{
    if (propertyValue.is_null())
        return false;
    const platform::FileStatus status = platform::xattr::setArchived(path, forKey, propertyValue);
    if (!status)
        YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path, status.message);
    return status.ok();
}

nlohmann::json YVFileExtraPropertyHelper::getExtraProperty(const std::string& path, const std::string& forKey)
{
    nlohmann::json value;
    const platform::FileStatus status = platform::xattr::getArchived(path, forKey, value);
    // Other failures answer null without a log line here, so a caller can probe for a value that
    // may be absent.
    if (!status && status.error == EINVAL)
        YVLogError(YVLogCategoryXattr, "{}", status.message);
    return status ? value : nlohmann::json();
}

bool YVFileExtraPropertyHelper::removeExtrAttribute(const std::string& path, const std::string& key)
{
    // The reason for a failure is neither logged here nor returned.
    return platform::xattr::remove(path, key).ok();
}
