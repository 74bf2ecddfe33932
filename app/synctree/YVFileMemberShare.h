#pragma once

#include "app/foundation/YVBaseCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The member share of an item: who owns the share, the user's access and the permission that applies.
// A value record; it archives under its field names ("_isRoot", "_shareNo", ...).
class YVFileMemberShare : public YVBaseCoding
{
public:
    YVFileMemberShare() = default;
    YVFileMemberShare(const YVFileMemberShare&) = default;
    YVFileMemberShare& operator=(const YVFileMemberShare&) = default;

    // From the "memberShare" object of a drive record.
    static YVFileMemberShare initWithDictionary(const nlohmann::json& dictionary);
    // From a drive item that carries its share facts flat.
    static YVFileMemberShare initWithItemDictionary(const nlohmann::json& item);
    // Reads "permissionId" (a number becomes its decimal text) and "permissionFolderNo" (text becomes
    // its integer value; an absent key gives 0). The null object leaves a field as it is.
    void setPermissonIDNNo(const nlohmann::json& dictionary);

    bool isReadOnly() const { return ownership_ == "R"; }
    bool isEditable() const { return ownership_ == "W"; }
    // A member share for a child: share number, owner, ownership and permission of this one, not a root.
    YVFileMemberShare duplicate() const;

    bool isRoot() const { return isRoot_; }
    void setIsRoot(bool value) { isRoot_ = value; }
    const std::optional<std::int64_t>& shareNo() const { return shareNo_; }
    void setShareNo(std::optional<std::int64_t> value) { shareNo_ = value; }
    std::int64_t commentCount() const { return commentCount_; }
    void setCommentCount(std::int64_t value) { commentCount_ = value; }
    const std::optional<std::string>& ownership() const { return ownership_; }
    void setOwnership(std::optional<std::string> value) { ownership_ = std::move(value); }
    const std::optional<std::string>& ownerId() const { return ownerId_; }
    void setOwnerId(std::optional<std::string> value) { ownerId_ = std::move(value); }
    const std::optional<std::string>& permissionId() const { return permissionId_; }
    void setPermissionId(std::optional<std::string> value) { permissionId_ = std::move(value); }
    const std::optional<std::int64_t>& permissionFolderNo() const { return permissionFolderNo_; }
    void setPermissionFolderNo(std::optional<std::int64_t> value) { permissionFolderNo_ = value; }
    const std::optional<std::string>& sharedFolderId() const { return sharedFolderId_; }
    void setSharedFolderId(std::optional<std::string> value) { sharedFolderId_ = std::move(value); }

    // key=value pairs joined by "&".
    std::string description() const;

    void encodeWithCoder(nlohmann::json& coder) const override;
    void initWithCoder(const nlohmann::json& coder) override;
    // YES when `coder` has this record's shape.
    static bool hasShape(const nlohmann::json& coder);

    bool operator==(const YVFileMemberShare& other) const;

private:
    bool isRoot_ = false;
    std::optional<std::int64_t> shareNo_;
    std::int64_t commentCount_ = 0;
    std::optional<std::string> ownership_;
    std::optional<std::string> ownerId_;
    std::optional<std::string> permissionId_;
    std::optional<std::int64_t> permissionFolderNo_;
    std::optional<std::string> sharedFolderId_;
};
