#pragma once

// One page of the sub-folders of a folder.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVFolderInfo.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class YVFolderList
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFolderList> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    std::int64_t count() const { return count_; }
    const std::optional<std::vector<YVFolderInfo>>& folderList() const { return folderList_; }
    const std::string& storage() const { return storage_; }

private:
    YVFolderList() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::int64_t count_{};
    std::optional<std::vector<YVFolderInfo>> folderList_;
    std::string storage_;
};
