/*
 * Holds the settings, quotas and link options of one group folder as the server sent them.
 * decode() is the only way to obtain a filled record, and the accessors then give read-only views
 * of its members. No member is optional, so an object that lacks one of the keys gives an error
 * instead of a partial record.
 */
#pragma once

// One group folder.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVGroupFolderListDetail
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVGroupFolderListDetail> decode(const nlohmann::json& value, const std::string& path = {});

    // The text accessors return references into the record, so a caller must copy the string if it
    // has to outlive the record.
    const std::string& groupId() const { return groupId_; }
    const std::string& groupFolderName() const { return groupFolderName_; }
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourceType() const { return resourceType_; }
    std::uint64_t resourceNo() const { return resourceNo_; }
    std::uint64_t childFolderCount() const { return childFolderCount_; }
    std::uint64_t shareNo() const { return shareNo_; }
    const std::string& deptCd() const { return deptCd_; }
    // The quotas are unsigned: compare before subtracting, because 3 - 5 wraps to
    // 18446744073709551614.
    std::uint64_t totalQuota() const { return totalQuota_; }
    std::uint64_t usedQuota() const { return usedQuota_; }
    // Decoded from its own key, not worked out from the total and used quotas.
    std::uint64_t unusedQuota() const { return unusedQuota_; }
    std::uint64_t wasteQuota() const { return wasteQuota_; }
    std::uint64_t wasteCycle() const { return wasteCycle_; }
    std::uint64_t domainId() const { return domainId_; }
    const std::string& ownership() const { return ownership_; }
    const std::string& pemraUserRole() const { return pemraUserRole_; }
    std::uint64_t createDate() const { return createDate_; }
    const std::string& groupFolderType() const { return groupFolderType_; }
    const std::string& ownerIdc() const { return ownerIdc_; }
    const std::string& useLink() const { return useLink_; }
    std::uint64_t resourceLocation() const { return resourceLocation_; }
    bool isOfficeLinkAvailable() const { return isOfficeLinkAvailable_; }
    bool isSecurityLinkAvailable() const { return isSecurityLinkAvailable_; }
    bool isShareLinkAvailable() const { return isShareLinkAvailable_; }
    bool isPasswordLinkAvailable() const { return isPasswordLinkAvailable_; }
    std::uint64_t maxFileSize() const { return maxFileSize_; }
    bool useAutoUpload() const { return useAutoUpload_; }
    // The two day limits are signed, unlike the other numbers here, so they can carry a negative
    // value.
    std::int64_t maxLinkExpiredDays() const { return maxLinkExpiredDays_; }
    std::int64_t maxSecurityLinkExpiredDays() const { return maxSecurityLinkExpiredDays_; }

private:
    // Private, so code outside the class cannot make an empty record that was never decoded.
    YVGroupFolderListDetail() = default;

    // The body is in the .cpp file, so the template can be instantiated only there.
    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string groupId_;
    std::string groupFolderName_;
    std::string resourceKey_;
    std::string resourceType_;
    // The {} on numbers and flags sets them to zero or false; without it a new record would hold
    // indeterminate values until decoded.
    std::uint64_t resourceNo_{};
    std::uint64_t childFolderCount_{};
    std::uint64_t shareNo_{};
    std::string deptCd_;
    std::uint64_t totalQuota_{};
    std::uint64_t usedQuota_{};
    std::uint64_t unusedQuota_{};
    std::uint64_t wasteQuota_{};
    std::uint64_t wasteCycle_{};
    std::uint64_t domainId_{};
    std::string ownership_;
    std::string pemraUserRole_;
    std::uint64_t createDate_{};
    std::string groupFolderType_;
    std::string ownerIdc_;
    std::string useLink_;
    std::uint64_t resourceLocation_{};
    bool isOfficeLinkAvailable_{};
    bool isSecurityLinkAvailable_{};
    bool isShareLinkAvailable_{};
    bool isPasswordLinkAvailable_{};
    std::uint64_t maxFileSize_{};
    bool useAutoUpload_{};
    std::int64_t maxLinkExpiredDays_{};
    std::int64_t maxSecurityLinkExpiredDays_{};
};
