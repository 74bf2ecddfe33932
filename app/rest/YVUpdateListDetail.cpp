/*
 * Fills one record field by field through a single decoder that holds the JSON value and its path,
 * then hands the record to the decoder's finish(), which makes the result the caller gets.
 */
#include "app/rest/YVUpdateListDetail.h"

#include <nlohmann/json.hpp>

YVDecoded<YVUpdateListDetail> YVUpdateListDetail::decode(const nlohmann::json& value, const std::string& path)
{
    YVUpdateListDetail record;
    YVRecordDecoder decoder(value, path);
    decoder("resourceKey", record.resourceKey_);
    decoder("ownerId", record.ownerId_);
    decoder("shareNo", record.shareNo_);
    decoder("resourceLocation", record.resourceLocation_);
    decoder("resourceNo", record.resourceNo_);
    decoder("resourceName", record.resourceName_);
    decoder("updateDate", record.updateDate_);
    decoder("createDate", record.createDate_);
    return decoder.finish(std::move(record));
}
