/*
 * Maps one file of a file-list page from JSON and back. decode and dictionary both run describe,
 * the first with a decoder that fills a new record, the second with an encoder that reads a
 * finished one, so a field added there reaches both.
 */
#include "app/rest/YVFileListInfoResult.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFileListInfoResult::describe(Self& self, Visitor& visitor)
{
    visitor("resourceName", self.resourceName_);
    visitor("resourceNo", self.resourceNo_);
    visitor("resourceKey", self.resourceKey_);
    visitor("parentResourceKey", self.parentResourceKey_);
    // Optional here, like accessDate, though YVFileInfo holds both as plain members.
    visitor("resourceType", self.resourceType_);
    visitor("resourceSize", self.resourceSize_);
    visitor("createDate", self.createDate_);
    visitor("updateDate", self.updateDate_);
    visitor("accessDate", self.accessDate_);
    visitor("revision", self.revision_);
    visitor("copyright", self.copyright_);
    visitor("isLocked", self.isLocked_);
    visitor("virus", self.virus_);
    visitor("isUploaded", self.isUploaded_);
    // Read as YVLinkShareResult, not as the YVListLinkShare that YVFileInfo and YVFileListDetail
    // use under this key.
    visitor("linkShare", self.linkShare_);
    visitor("resourceLocation", self.resourceLocation_);
    visitor("downloadUrl", self.downloadUrl_);
}

YVDecoded<YVFileListInfoResult> YVFileListInfoResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileListInfoResult record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVFileListInfoResult::dictionary() const
{
    YVRecordEncoder encoder;
    // The method is const, so Self is deduced as a const type and the encoder cannot change the
    // record.
    describe(*this, encoder);
    return encoder.take();
}
