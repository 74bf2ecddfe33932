#pragma once

// One folder of a sub-folder page. It has no "resourceSize": readers tell folders from files by that key.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVFolderMemberShare.h"
#include "app/rest/YVLinkShareResult.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVFolderInfo
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFolderInfo> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    const std::string& copyright() const { return copyright_; }
    const std::string& resourcePath() const { return resourcePath_; }
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& parentResourceKey() const { return parentResourceKey_; }
    std::uint64_t updateDate() const { return updateDate_; }
    std::uint64_t createDate() const { return createDate_; }
    const std::optional<std::uint64_t>& accessDate() const { return accessDate_; }
    std::uint64_t resourceNo() const { return resourceNo_; }
    const std::optional<std::int64_t>& resourceLocation() const { return resourceLocation_; }
    const std::optional<YVFolderMemberShare>& memberShare() const { return memberShare_; }
    const std::optional<YVLinkShareResult>& linkShare() const { return linkShare_; }

private:
    YVFolderInfo() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string copyright_;
    std::string resourcePath_;
    std::string resourceKey_;
    std::string parentResourceKey_;
    std::uint64_t updateDate_{};
    std::uint64_t createDate_{};
    std::optional<std::uint64_t> accessDate_;
    std::uint64_t resourceNo_{};
    std::optional<std::int64_t> resourceLocation_;
    std::optional<YVFolderMemberShare> memberShare_;
    std::optional<YVLinkShareResult> linkShare_;
};
