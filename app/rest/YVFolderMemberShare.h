#pragma once

// The member share of a folder entry. Its "permissionId" is a number (in YVListMemberShare it is text).
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVFolderMemberShare
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFolderMemberShare> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    const std::optional<std::string>& ownership() const { return ownership_; }
    const std::optional<std::uint64_t>& permissionId() const { return permissionId_; }
    const std::optional<std::uint64_t>& shareNo() const { return shareNo_; }
    bool isRoot() const { return isRoot_; }

private:
    YVFolderMemberShare() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::optional<std::string> ownership_;
    std::optional<std::uint64_t> permissionId_;
    std::optional<std::uint64_t> shareNo_;
    bool isRoot_{};
};
