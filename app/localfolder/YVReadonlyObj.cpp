/*
 * Converts the permission record to and from JSON. Encoding and decoding must use the same two key
 * names, and unarchive() checks the shape of the bytes before it lets them fill a record.
 */
#include "app/localfolder/YVReadonlyObj.h"

#include "app/logging/YVLog.h"
#include "app/synctree/YVArchiveShape.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

void YVReadonlyObj::encodeWithCoder(nlohmann::json& coder) const
{
    encodeValue(coder, "_readonly", readonly_);
    encodeValue(coder, "_isLockedByOther", isLockedByOther_);
}

void YVReadonlyObj::initWithCoder(const nlohmann::json& coder)
{
    decodeValue(coder, "_readonly", readonly_);
    decodeValue(coder, "_isLockedByOther", isLockedByOther_);
}

std::optional<YVReadonlyObj> YVReadonlyObj::unarchive(std::string_view data)
{
    using YVArchiveShape::Kind;
    const nlohmann::json coder = platform::parseJson(data);
    // The parse result is tested first, so the shape check sees only valid JSON. The warning gives
    // the byte count and not the content.
    if (coder.is_discarded() ||
        !YVArchiveShape::matches(coder, {{"_readonly", Kind::Text}, {"_isLockedByOther", Kind::Boolean}})) {
        YVLogWarn(YVLogCategoryXattr, "permission record of {} bytes is not a permission record", data.size());
        return std::nullopt;
    }
    YVReadonlyObj record;
    record.initWithCoder(coder);
    return record;
}
