#pragma once

// A file list: the folder's key, the total count, the resource location and the items.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h); never encoded.

#include "app/rest/YVFileListDetail.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class YVFileList
{
public:
    static YVDecoded<YVFileList> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& resourceKey() const { return resourceKey_; }
    std::int64_t totalCount() const { return totalCount_; }
    std::int64_t resourceLocation() const { return resourceLocation_; }
    const std::vector<YVFileListDetail>& list() const { return list_; }

private:
    YVFileList() = default;

    std::string resourceKey_;
    std::int64_t totalCount_{};
    std::int64_t resourceLocation_{};
    std::vector<YVFileListDetail> list_;
};
