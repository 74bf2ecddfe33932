/*
 * Decodes the answer of the upload check: describe pairs each JSON key with its member, decode
 * runs a YVRecordDecoder over those pairs, and finish yields the record or the error.
 */
#include "app/rest/YVFileCheckUploadResult.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFileCheckUploadResult::describe(Self& self, Visitor& visitor)
{
    visitor("fileId", self.fileId_);
    visitor("offset", self.offset_);
    visitor("uploadUrl", self.uploadUrl_);
    visitor("uploadPath", self.uploadPath_);
    visitor("uploadQuery", self.uploadQuery_);
}

YVDecoded<YVFileCheckUploadResult> YVFileCheckUploadResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileCheckUploadResult record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
