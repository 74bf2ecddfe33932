/*
 * Decodes one group folder from a flat JSON object. describe() ties each key to a member, and
 * decode() runs that list over an empty record before finish() hands back the record or the error.
 * The record is only read, not written back to JSON.
 */
#include "app/rest/YVGroupFolderListDetail.h"

#include <nlohmann/json.hpp>

// The member's type decides what a key must hold, so changing a type in the class changes which
// answers decode.
template <class Self, class Visitor> void YVGroupFolderListDetail::describe(Self& self, Visitor& visitor)
{
    visitor("groupId", self.groupId_);
    visitor("groupFolderName", self.groupFolderName_);
    visitor("resourceKey", self.resourceKey_);
    visitor("resourceType", self.resourceType_);
    visitor("resourceNo", self.resourceNo_);
    visitor("childFolderCount", self.childFolderCount_);
    visitor("shareNo", self.shareNo_);
    visitor("deptCd", self.deptCd_);
    visitor("totalQuota", self.totalQuota_);
    visitor("usedQuota", self.usedQuota_);
    visitor("unusedQuota", self.unusedQuota_);
    visitor("wasteQuota", self.wasteQuota_);
    visitor("wasteCycle", self.wasteCycle_);
    visitor("domainId", self.domainId_);
    visitor("ownership", self.ownership_);
    visitor("pemraUserRole", self.pemraUserRole_);
    visitor("createDate", self.createDate_);
    visitor("groupFolderType", self.groupFolderType_);
    visitor("ownerIdc", self.ownerIdc_);
    // Text, unlike the boolean link flags below.
    visitor("useLink", self.useLink_);
    visitor("resourceLocation", self.resourceLocation_);
    visitor("isOfficeLinkAvailable", self.isOfficeLinkAvailable_);
    visitor("isSecurityLinkAvailable", self.isSecurityLinkAvailable_);
    visitor("isShareLinkAvailable", self.isShareLinkAvailable_);
    visitor("isPasswordLinkAvailable", self.isPasswordLinkAvailable_);
    visitor("maxFileSize", self.maxFileSize_);
    visitor("useAutoUpload", self.useAutoUpload_);
    visitor("maxLinkExpiredDays", self.maxLinkExpiredDays_);
    visitor("maxSecurityLinkExpiredDays", self.maxSecurityLinkExpiredDays_);
}

YVDecoded<YVGroupFolderListDetail> YVGroupFolderListDetail::decode(const nlohmann::json& value, const std::string& path)
{
    YVGroupFolderListDetail record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    // finish() has to come after describe(), since the fields are filled by then; the record is
    // moved out and must not be used afterwards.
    return decoder.finish(std::move(record));
}
