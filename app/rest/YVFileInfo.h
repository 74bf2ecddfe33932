#pragma once

// The information of one drive item (file or folder). Dates are milliseconds since 1970 UTC; the item's
// name is the last component of resourcePath.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVListLinkShare.h"
#include "app/rest/YVListMemberShare.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVFileInfo
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileInfo> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourcePath() const { return resourcePath_; }
    std::int64_t resourceNo() const { return resourceNo_; }
    const std::string& resourceType() const { return resourceType_; }
    const std::string& fileType() const { return fileType_; }
    std::int64_t resourceSize() const { return resourceSize_; }
    std::int64_t createDate() const { return createDate_; }
    std::int64_t updateDate() const { return updateDate_; }
    std::int64_t accessDate() const { return accessDate_; }
    // The content revision of a file, where the server gives one.
    const std::optional<std::int64_t>& revision() const { return revision_; }
    const std::optional<std::string>& updateUser() const { return updateUser_; }
    const std::string& storage() const { return storage_; }
    const std::optional<std::string>& downloadUrl() const { return downloadUrl_; }
    std::int64_t resourceLocation() const { return resourceLocation_; }
    const std::string& copyright() const { return copyright_; }
    const std::string& folderType() const { return folderType_; }
    std::int64_t totalFolderCount() const { return totalFolderCount_; }
    std::int64_t totalFileCount() const { return totalFileCount_; }
    const std::optional<std::string>& parentKey() const { return parentKey_; }
    bool isLocked() const { return isLocked_; }
    const std::optional<YVListMemberShare>& memberShare() const { return memberShare_; }
    const std::optional<YVListLinkShare>& linkShare() const { return linkShare_; }
    bool isProtected() const { return isProtected_; }
    const std::string& virus() const { return virus_; }
    bool isThumbnail() const { return isThumbnail_; }
    bool isUploaded() const { return isUploaded_; }
    bool isPasswordLocked() const { return isPasswordLocked_; }
    bool isExif() const { return isExif_; }

private:
    YVFileInfo() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string resourceKey_;
    std::string resourcePath_;
    std::int64_t resourceNo_{};
    std::string resourceType_;
    std::string fileType_;
    std::int64_t resourceSize_{};
    std::int64_t createDate_{};
    std::int64_t updateDate_{};
    std::int64_t accessDate_{};
    std::optional<std::int64_t> revision_;
    std::optional<std::string> updateUser_;
    std::string storage_;
    std::optional<std::string> downloadUrl_;
    std::int64_t resourceLocation_{};
    std::string copyright_;
    std::string folderType_;
    std::int64_t totalFolderCount_{};
    std::int64_t totalFileCount_{};
    std::optional<std::string> parentKey_;
    bool isLocked_{};
    std::optional<YVListMemberShare> memberShare_;
    std::optional<YVListLinkShare> linkShare_;
    bool isProtected_{};
    std::string virus_;
    bool isThumbnail_{};
    bool isUploaded_{};
    bool isPasswordLocked_{};
    bool isExif_{};
};
