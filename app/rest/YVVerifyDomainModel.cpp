/*
 * Decodes the answer of the domain check; with no dictionary() here, decode() names its two keys
 * itself.
 */
#include "app/rest/YVVerifyDomainModel.h"

#include <nlohmann/json.hpp>

YVDecoded<YVVerifyDomainModel> YVVerifyDomainModel::decode(const nlohmann::json& value, const std::string& path)
{
    YVVerifyDomainModel record;
    YVRecordDecoder decoder(value, path);
    decoder("returnCode", record.returnCode_);
    decoder("returnMessage", record.returnMessage_);
    return decoder.finish(std::move(record));
}
