/*
 * Fills a file list from one JSON object, its items going into a vector of YVFileListDetail, and
 * returns it or the decoding error.
 */
#include "app/rest/YVFileList.h"

#include <nlohmann/json.hpp>

YVDecoded<YVFileList> YVFileList::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileList record;
    YVRecordDecoder decoder(value, path);
    decoder("resourceKey", record.resourceKey_);
    decoder("totalCount", record.totalCount_);
    decoder("resourceLocation", record.resourceLocation_);
    decoder("list", record.list_);
    return decoder.finish(std::move(record));
}
