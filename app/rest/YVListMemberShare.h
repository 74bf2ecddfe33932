#pragma once

// The member-share state of a drive item: share number, ownership ("R" is read-only), owner, counts,
// root flag, permission and group-folder details.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVListMemberShare
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVListMemberShare> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    std::uint64_t shareNo() const { return shareNo_; }
    const std::string& ownership() const { return ownership_; }
    const std::string& ownerId() const { return ownerId_; }
    const std::optional<std::uint64_t>& commentCount() const { return commentCount_; }
    std::uint64_t shareUserCount() const { return shareUserCount_; }
    const std::optional<bool>& isRoot() const { return isRoot_; }
    const std::optional<std::string>& permissionId() const { return permissionId_; }
    const std::optional<std::string>& groupFolderType() const { return groupFolderType_; }
    const std::optional<std::uint64_t>& permissionFolderNo() const { return permissionFolderNo_; }

private:
    YVListMemberShare() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::uint64_t shareNo_{};
    std::string ownership_;
    std::string ownerId_;
    std::optional<std::uint64_t> commentCount_;
    std::uint64_t shareUserCount_{};
    std::optional<bool> isRoot_;
    std::optional<std::string> permissionId_;
    std::optional<std::string> groupFolderType_;
    std::optional<std::uint64_t> permissionFolderNo_;
};
