#pragma once

// The total size of the files or folders one size request named.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVFileFolderSize
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileFolderSize> decode(const nlohmann::json& value, const std::string& path = {});

    std::int64_t totalSize() const { return totalSize_; }
    std::int64_t totalCount() const { return totalCount_; }
    std::int64_t totalFolderCount() const { return totalFolderCount_; }

private:
    YVFileFolderSize() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::int64_t totalSize_{};
    std::int64_t totalCount_{};
    std::int64_t totalFolderCount_{};
};
