/*
 * Holds the decoded values of one list entry behind read-only accessors. decode is the way in, as
 * the constructor is private, and YVFileList keeps the items in a vector inside its own record.
 * Strings and optionals are handed out by reference into the item, so a caller that needs them
 * longer than the item or its list lives has to copy them.
 */
#pragma once

// One item of a file list, with its member-share and link-share states when it has them.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h); never encoded.

#include "app/rest/YVListLinkShare.h"
#include "app/rest/YVListMemberShare.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class YVFileListDetail
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileListDetail> decode(const nlohmann::json& value, const std::string& path = {});

    // Unsigned, as are the size and the dates, while YVFileInfo returns its fields of these names
    // signed; mixing the two in comparisons or subtractions needs a conversion.
    std::uint64_t resourceNo() const { return resourceNo_; }
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourcePath() const { return resourcePath_; }
    const std::string& resourceType() const { return resourceType_; }
    std::uint64_t resourceSize() const { return resourceSize_; }
    std::uint64_t createDate() const { return createDate_; }
    std::uint64_t updateDate() const { return updateDate_; }
    std::uint64_t accessDate() const { return accessDate_; }
    // The content revision of a file, where the server gives one.
    const std::optional<std::int64_t>& revision() const { return revision_; }
    const std::string& folderType() const { return folderType_; }
    std::int64_t resourceLocation() const { return resourceLocation_; }
    const std::string& copyright() const { return copyright_; }
    const std::optional<std::string>& updateUser() const { return updateUser_; }
    std::int64_t childFolderCount() const { return childFolderCount_; }
    bool isProtected() const { return isProtected_; }
    const std::string& virus() const { return virus_; }
    bool isThumbnail() const { return isThumbnail_; }
    bool isUploaded() const { return isUploaded_; }
    bool isPasswordLocked() const { return isPasswordLocked_; }
    bool isUrlLink() const { return isUrlLink_; }
    // Empty when the item has no such state, so test it before reading through it.
    const std::optional<YVListMemberShare>& memberShare() const { return memberShare_; }
    const std::optional<YVListLinkShare>& linkShare() const { return linkShare_; }
    bool isLocked() const { return isLocked_; }

private:
    // Private, so code outside the class cannot make a record of mere zeros and empty texts.
    YVFileListDetail() = default;

    // The braces start numbers and flags at 0 and false; without them the defaulted constructor
    // could leave them indeterminate.
    std::uint64_t resourceNo_{};
    std::string resourceKey_;
    std::string resourcePath_;
    std::string resourceType_;
    std::uint64_t resourceSize_{};
    std::uint64_t createDate_{};
    std::uint64_t updateDate_{};
    std::uint64_t accessDate_{};
    // Optional, so a missing revision stays distinct from revision 0.
    std::optional<std::int64_t> revision_;
    std::string folderType_;
    std::int64_t resourceLocation_{};
    std::string copyright_;
    std::optional<std::string> updateUser_;
    std::int64_t childFolderCount_{};
    bool isProtected_{};
    std::string virus_;
    bool isThumbnail_{};
    bool isUploaded_{};
    bool isPasswordLocked_{};
    bool isUrlLink_{};
    std::optional<YVListMemberShare> memberShare_;
    std::optional<YVListLinkShare> linkShare_;
    bool isLocked_{};
};
