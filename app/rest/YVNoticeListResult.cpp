/*
 * Hands both members to one YVRecordDecoder, whose finish call turns them into the record or the
 * decoding error.
 */
#include "app/rest/YVNoticeListResult.h"

#include <nlohmann/json.hpp>

YVDecoded<YVNoticeListResult> YVNoticeListResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVNoticeListResult result;
    YVRecordDecoder decoder(value, path);
    decoder("notices", result.notices_);
    decoder("count", result.count_);
    return decoder.finish(std::move(result));
}
