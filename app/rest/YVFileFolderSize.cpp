/*
 * Reads three signed 64-bit totals from one JSON object, with describe naming the keys and decode
 * handing it the decoder before finish settles the outcome.
 */
#include "app/rest/YVFileFolderSize.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFileFolderSize::describe(Self& self, Visitor& visitor)
{
    visitor("totalSize", self.totalSize_);
    visitor("totalCount", self.totalCount_);
    visitor("totalFolderCount", self.totalFolderCount_);
}

YVDecoded<YVFileFolderSize> YVFileFolderSize::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileFolderSize record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
