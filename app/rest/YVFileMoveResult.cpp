/*
 * Reads the answer to a move: decode() starts from an empty record, describe() hands each key and
 * its member to the decoder, and finish() gives the record or the error.
 */
#include "app/rest/YVFileMoveResult.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFileMoveResult::describe(Self& self, Visitor& visitor)
{
    visitor("resourceKey", self.resourceKey_);
    visitor("shareNo", self.shareNo_);
    visitor("resourceNo", self.resourceNo_);
}

YVDecoded<YVFileMoveResult> YVFileMoveResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileMoveResult record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
