/*
 * Decodes one shared item: decode passes a blank record and a decoder to describe, which visits
 * the fields in order. After the first failure the remaining visits do nothing, so the earliest
 * bad field is the one reported.
 */
#include "app/rest/YVSharedListDetail.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVSharedListDetail::describe(Self& self, Visitor& visitor)
{
    visitor("resourceKey", self.resourceKey_);
    visitor("resourceType", self.resourceType_);
    visitor("resourcePath", self.resourcePath_);
    visitor("resourceNo", self.resourceNo_);
    visitor("isProtected", self.isProtected_);
    visitor("isNew", self.isNew_);
    visitor("isUpdated", self.isUpdated_);
    visitor("inviteDate", self.inviteDate_);
    visitor("updateDate", self.updateDate_);
    visitor("childFolderCount", self.childFolderCount_);
    visitor("memberShare", self.memberShare_);
    // Signed, unlike the other numbers here: -1 decodes, while in resourceNo it fails the record.
    visitor("resourceLocation", self.resourceLocation_);
}

YVDecoded<YVSharedListDetail> YVSharedListDetail::decode(const nlohmann::json& value, const std::string& path)
{
    YVSharedListDetail record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
