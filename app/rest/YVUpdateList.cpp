/*
 * Decodes a JSON object by calling the decoder on each field directly, without a describe step;
 * the first error replaces the record.
 */
#include "app/rest/YVUpdateList.h"

#include <nlohmann/json.hpp>

YVDecoded<YVUpdateList> YVUpdateList::decode(const nlohmann::json& value, const std::string& path)
{
    YVUpdateList record;
    YVRecordDecoder decoder(value, path);
    decoder("count", record.count_);
    decoder("serverBaseTime", record.serverBaseTime_);
    decoder("updateList", record.updateList_);
    return decoder.finish(std::move(record));
}
