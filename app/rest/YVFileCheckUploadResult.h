#pragma once

// The answer of the check before an upload to the storage server: the whole body, no envelope.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVFileCheckUploadResult
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileCheckUploadResult> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& fileId() const { return fileId_; }
    std::int64_t offset() const { return offset_; }
    const std::string& uploadUrl() const { return uploadUrl_; }
    const std::string& uploadPath() const { return uploadPath_; }
    const std::string& uploadQuery() const { return uploadQuery_; }

private:
    YVFileCheckUploadResult() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string fileId_;
    std::int64_t offset_{};
    std::string uploadUrl_;
    std::string uploadPath_;
    std::string uploadQuery_;
};
