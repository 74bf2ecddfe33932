#pragma once

// The storage server's answer to the start of a parallel upload: the key that names it in every later
// request and the parts to send. Immutable: made only by decoding one JSON object.

#include "app/rest/YVFileSplitInfo.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

class YVParallelInitResult
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVParallelInitResult> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& parallelKey() const { return parallelKey_; }
    const std::vector<YVFileSplitInfo>& partInfo() const { return partInfo_; }
    std::int64_t partCount() const { return partCount_; }

private:
    YVParallelInitResult() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string parallelKey_;
    std::vector<YVFileSplitInfo> partInfo_;
    std::int64_t partCount_{};
};
