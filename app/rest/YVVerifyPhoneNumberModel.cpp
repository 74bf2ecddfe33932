/*
 * Decodes the answer of the phone-number check, whose keys are code and message, not the
 * returnCode and returnMessage of the domain check.
 */
#include "app/rest/YVVerifyPhoneNumberModel.h"

#include <nlohmann/json.hpp>

YVDecoded<YVVerifyPhoneNumberModel> YVVerifyPhoneNumberModel::decode(const nlohmann::json& value,
                                                                     const std::string& path)
{
    YVVerifyPhoneNumberModel record;
    YVRecordDecoder decoder(value, path);
    decoder("code", record.code_);
    decoder("message", record.message_);
    return decoder.finish(std::move(record));
}
