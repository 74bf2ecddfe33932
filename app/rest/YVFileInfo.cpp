/*
 * Converts a drive item from JSON to a record and back using one list of fields. decode passes a
 * YVRecordDecoder through describe to fill a fresh record, and dictionary passes a YVRecordEncoder
 * through the same list to write one out, so a key cannot differ between the two directions.
 */
#include "app/rest/YVFileInfo.h"

#include <nlohmann/json.hpp>

// Self is YVFileInfo for decoding and const YVFileInfo for encoding. No call says whether a field
// is required; the member's type, std::optional or not, is all that tells the visitor.
template <class Self, class Visitor> void YVFileInfo::describe(Self& self, Visitor& visitor)
{
    visitor("resourceKey", self.resourceKey_);
    visitor("resourcePath", self.resourcePath_);
    visitor("resourceNo", self.resourceNo_);
    visitor("resourceType", self.resourceType_);
    visitor("fileType", self.fileType_);
    visitor("resourceSize", self.resourceSize_);
    visitor("createDate", self.createDate_);
    visitor("updateDate", self.updateDate_);
    visitor("accessDate", self.accessDate_);
    visitor("revision", self.revision_);
    visitor("updateUser", self.updateUser_);
    visitor("storage", self.storage_);
    visitor("downloadUrl", self.downloadUrl_);
    visitor("resourceLocation", self.resourceLocation_);
    visitor("copyright", self.copyright_);
    visitor("folderType", self.folderType_);
    visitor("totalFolderCount", self.totalFolderCount_);
    visitor("totalFileCount", self.totalFileCount_);
    visitor("parentKey", self.parentKey_);
    visitor("isLocked", self.isLocked_);
    visitor("memberShare", self.memberShare_);
    visitor("linkShare", self.linkShare_);
    visitor("isProtected", self.isProtected_);
    visitor("virus", self.virus_);
    visitor("isThumbnail", self.isThumbnail_);
    visitor("isUploaded", self.isUploaded_);
    visitor("isPasswordLocked", self.isPasswordLocked_);
    visitor("isExif", self.isExif_);
}

YVDecoded<YVFileInfo> YVFileInfo::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileInfo record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    // Has to come after describe, since the filled record is moved away here.
    return decoder.finish(std::move(record));
}

nlohmann::json YVFileInfo::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
