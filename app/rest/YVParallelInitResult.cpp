/*
 * Keeps the pairing of JSON keys and fields in describe, which decode runs with a YVRecordDecoder;
 * a further member is read once it is named there.
 */
#include "app/rest/YVParallelInitResult.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVParallelInitResult::describe(Self& self, Visitor& visitor)
{
    visitor("parallel-key", self.parallelKey_);
    visitor("part-info", self.partInfo_);
    visitor("part-count", self.partCount_);
}

YVDecoded<YVParallelInitResult> YVParallelInitResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVParallelInitResult record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
