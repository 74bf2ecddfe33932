/*
 * Builds the record by handing each JSON key with its target field to one decoder, whose finish
 * call gives the result.
 */
#include "app/rest/AdminConfigResult.h"

#include <nlohmann/json.hpp>

YVDecoded<AdminConfigResult> AdminConfigResult::decode(const nlohmann::json& value, const std::string& path)
{
    AdminConfigResult record;
    YVRecordDecoder decoder(value, path);
    decoder("functionAuth", record.functionAuth_);
    decoder("functionCode", record.functionCode_);
    decoder("userIdNo", record.userIdNo_);
    return decoder.finish(std::move(record));
}
