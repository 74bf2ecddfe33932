/*
 * Decodes one page of files from JSON and turns it back into JSON; both directions run the same
 * describe() list, so their keys cannot drift apart.
 */
#include "app/rest/YVFileListResult.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFileListResult::describe(Self& self, Visitor& visitor)
{
    visitor("count", self.count_);
    visitor("storage", self.storage_);
    visitor("fileList", self.fileList_);
}

YVDecoded<YVFileListResult> YVFileListResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileListResult record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVFileListResult::dictionary() const
{
    YVRecordEncoder encoder;
    // *this is const here, so Self becomes a const type.
    describe(*this, encoder);
    return encoder.take();
}
