#pragma once

// One file of a file-list page. It always has "resourceSize" and never a member share.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVLinkShareResult.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVFileListInfoResult
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileListInfoResult> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    const std::string& resourceName() const { return resourceName_; }
    std::int64_t resourceNo() const { return resourceNo_; }
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& parentResourceKey() const { return parentResourceKey_; }
    const std::optional<std::string>& resourceType() const { return resourceType_; }
    std::int64_t resourceSize() const { return resourceSize_; }
    std::int64_t createDate() const { return createDate_; }
    std::int64_t updateDate() const { return updateDate_; }
    const std::optional<std::int64_t>& accessDate() const { return accessDate_; }
    // The content revision of a file, where the server gives one.
    const std::optional<std::int64_t>& revision() const { return revision_; }
    const std::string& copyright() const { return copyright_; }
    bool isLocked() const { return isLocked_; }
    const std::string& virus() const { return virus_; }
    bool isUploaded() const { return isUploaded_; }
    const std::optional<YVLinkShareResult>& linkShare() const { return linkShare_; }
    std::int64_t resourceLocation() const { return resourceLocation_; }
    const std::optional<std::string>& downloadUrl() const { return downloadUrl_; }

private:
    YVFileListInfoResult() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string resourceName_;
    std::int64_t resourceNo_{};
    std::string resourceKey_;
    std::string parentResourceKey_;
    std::optional<std::string> resourceType_;
    std::int64_t resourceSize_{};
    std::int64_t createDate_{};
    std::int64_t updateDate_{};
    std::optional<std::int64_t> accessDate_;
    std::optional<std::int64_t> revision_;
    std::string copyright_;
    bool isLocked_{};
    std::string virus_;
    bool isUploaded_{};
    std::optional<YVLinkShareResult> linkShare_;
    std::int64_t resourceLocation_{};
    std::optional<std::string> downloadUrl_;
};
