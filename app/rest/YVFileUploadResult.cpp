/*
 * Decodes the answer to a whole-file upload through one key list.
 */
#include "app/rest/YVFileUploadResult.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFileUploadResult::describe(Self& self, Visitor& visitor)
{
    visitor("resourceCid", self.resourceCid_);
    visitor("InjectionUploaded", self.InjectionUploaded_);
    visitor("accessKey", self.accessKey_);
    visitor("streamLength", self.streamLength_);
    visitor("resourceSize", self.resourceSize_);
    // The member is optional, so an answer without a revision still decodes.
    visitor("revision", self.revision_);
}

YVDecoded<YVFileUploadResult> YVFileUploadResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileUploadResult record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
