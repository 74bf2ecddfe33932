#pragma once

#include "app/foundation/YVBaseCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class YVFileSharedProperty;

// The group and share attributes of a folder outside the personal root. A value record; nodes hold it
// as an immutable shared value and replace it whole.
class YVMergeExtension : public YVBaseCoding
{
public:
    YVMergeExtension() = default;
    YVMergeExtension(const YVMergeExtension&) = default;
    YVMergeExtension& operator=(const YVMergeExtension&) = default;

    // The folder is a permission root when its member share is the root of a share.
    void loadShareTypeWithProperty(const YVFileSharedProperty* property);
    // For a group item whose member share has a permission id: that id's integer value; otherwise the
    // share number the server record gave.
    std::optional<std::int64_t> loadShareNoWithShareProperty(const YVFileSharedProperty* property, bool isGroup) const;
    // "E" marks an external group.
    bool isExternalGroup() const { return groupFolderType_ == "E"; }
    // 0 for the role "M", 1 for "S", 2 for any other role or none.
    std::int64_t indentity() const;

    bool localIsSetPermission() const { return localIsSetPermission_; }
    void setLocalIsSetPermission(bool value) { localIsSetPermission_ = value; }
    void setIsExternalGroup(bool value) { isExternalGroup_ = value; }
    const std::optional<std::string>& groupFolderType() const { return groupFolderType_; }
    void setGroupFolderType(std::optional<std::string> value) { groupFolderType_ = std::move(value); }
    const std::optional<std::string>& pemraUserRole() const { return pemraUserRole_; }
    void setPemraUserRole(std::optional<std::string> value) { pemraUserRole_ = std::move(value); }
    const std::optional<std::string>& groupId() const { return groupId_; }
    void setGroupId(std::optional<std::string> value) { groupId_ = std::move(value); }
    const std::optional<std::string>& ownerIdc() const { return ownerIdc_; }
    void setOwnerIdc(std::optional<std::string> value) { ownerIdc_ = std::move(value); }
    const std::optional<std::string>& ownerid() const { return ownerid_; }
    void setOwnerid(std::optional<std::string> value) { ownerid_ = std::move(value); }
    const std::optional<std::int64_t>& shareNo() const { return shareNo_; }
    void setShareNo(std::optional<std::int64_t> value) { shareNo_ = value; }
    const std::optional<std::int64_t>& originShareNo() const { return originShareNo_; }
    void setOriginShareNo(std::optional<std::int64_t> value) { originShareNo_ = value; }
    void setIndentity(std::int64_t value) { indentity_ = value; }

    std::string description() const;

    void encodeWithCoder(nlohmann::json& coder) const override;
    void initWithCoder(const nlohmann::json& coder) override;
    // The record of an archive, or nothing (one log line) when the bytes are not of this shape.
    static std::optional<YVMergeExtension> unarchive(std::string_view data);

    bool operator==(const YVMergeExtension& other) const
    {
        return localIsSetPermission_ == other.localIsSetPermission_ && isExternalGroup_ == other.isExternalGroup_ &&
               groupFolderType_ == other.groupFolderType_ && pemraUserRole_ == other.pemraUserRole_ &&
               groupId_ == other.groupId_ && ownerIdc_ == other.ownerIdc_ && ownerid_ == other.ownerid_ &&
               shareNo_ == other.shareNo_ && originShareNo_ == other.originShareNo_ && indentity_ == other.indentity_;
    }

private:
    bool localIsSetPermission_ = false;
    bool isExternalGroup_ = false; // archived as stored; isExternalGroup() reads the folder type
    std::optional<std::string> groupFolderType_;
    std::optional<std::string> pemraUserRole_;
    std::optional<std::string> groupId_;
    std::optional<std::string> ownerIdc_;
    std::optional<std::string> ownerid_;
    std::optional<std::int64_t> shareNo_;
    std::optional<std::int64_t> originShareNo_;
    std::int64_t indentity_ = 0; // archived as stored; indentity() reads the role
};
