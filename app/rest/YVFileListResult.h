#pragma once

// One page of the files of a set of folders.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVFileListInfoResult.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

class YVFileListResult
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileListResult> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    std::int64_t count() const { return count_; }
    const std::string& storage() const { return storage_; }
    const std::vector<YVFileListInfoResult>& fileList() const { return fileList_; }

private:
    YVFileListResult() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::int64_t count_{};
    std::string storage_;
    std::vector<YVFileListInfoResult> fileList_;
};
