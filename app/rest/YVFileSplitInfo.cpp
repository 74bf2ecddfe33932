/*
 * Decodes one upload part by passing its hyphenated keys and their members through describe() to
 * the decoder.
 */
#include "app/rest/YVFileSplitInfo.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFileSplitInfo::describe(Self& self, Visitor& visitor)
{
    visitor("part-no", self.partNo_);
    visitor("start-offset", self.startOffSet_);
    visitor("end-offset", self.endOffSet_);
    // The key and the member differ in name: "size-to-write" fills partSize_.
    visitor("size-to-write", self.partSize_);
}

YVDecoded<YVFileSplitInfo> YVFileSplitInfo::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileSplitInfo record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
