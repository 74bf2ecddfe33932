/*
 * Decodes one file-list item by naming each JSON key next to the member it fills. The calls stand
 * directly in decode, without a describe template like that of YVFileInfo, as there is no encoder
 * to share them with.
 */
#include "app/rest/YVFileListDetail.h"

#include <nlohmann/json.hpp>

YVDecoded<YVFileListDetail> YVFileListDetail::decode(const nlohmann::json& value, const std::string& path)
{
    YVFileListDetail record;
    YVRecordDecoder decoder(value, path);
    // The number, size and dates go into unsigned members here, whereas YVFileInfo reads the same
    // keys into signed ones.
    decoder("resourceNo", record.resourceNo_);
    decoder("resourceKey", record.resourceKey_);
    decoder("resourcePath", record.resourcePath_);
    decoder("resourceType", record.resourceType_);
    decoder("resourceSize", record.resourceSize_);
    decoder("createDate", record.createDate_);
    decoder("updateDate", record.updateDate_);
    decoder("accessDate", record.accessDate_);
    decoder("revision", record.revision_);
    decoder("folderType", record.folderType_);
    decoder("resourceLocation", record.resourceLocation_);
    decoder("copyright", record.copyright_);
    decoder("updateUser", record.updateUser_);
    decoder("childFolderCount", record.childFolderCount_);
    decoder("isProtected", record.isProtected_);
    decoder("virus", record.virus_);
    decoder("isThumbnail", record.isThumbnail_);
    decoder("isUploaded", record.isUploaded_);
    decoder("isPasswordLocked", record.isPasswordLocked_);
    decoder("isUrlLink", record.isUrlLink_);
    decoder("memberShare", record.memberShare_);
    decoder("linkShare", record.linkShare_);
    decoder("isLocked", record.isLocked_);
    // Every field has to be read before this call, which gives the record away by move.
    return decoder.finish(std::move(record));
}
