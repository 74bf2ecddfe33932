#pragma once

// One item of the shared list.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"
#include "app/rest/YVSharedListShare.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVSharedListDetail
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVSharedListDetail> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourceType() const { return resourceType_; }
    const std::string& resourcePath() const { return resourcePath_; }
    std::uint64_t resourceNo() const { return resourceNo_; }
    bool isProtected() const { return isProtected_; }
    bool isNew() const { return isNew_; }
    bool isUpdated() const { return isUpdated_; }
    std::uint64_t inviteDate() const { return inviteDate_; }
    std::uint64_t updateDate() const { return updateDate_; }
    std::uint64_t childFolderCount() const { return childFolderCount_; }
    const YVSharedListShare& memberShare() const { return memberShare_; }
    std::int64_t resourceLocation() const { return resourceLocation_; }

private:
    YVSharedListDetail() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string resourceKey_;
    std::string resourceType_;
    std::string resourcePath_;
    std::uint64_t resourceNo_{};
    bool isProtected_{};
    bool isNew_{};
    bool isUpdated_{};
    std::uint64_t inviteDate_{};
    std::uint64_t updateDate_{};
    std::uint64_t childFolderCount_{};
    YVSharedListShare memberShare_;
    std::int64_t resourceLocation_{};
};
