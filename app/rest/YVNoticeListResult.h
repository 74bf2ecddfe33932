#pragma once

// The payload of the notice answer: the notices and their count, both required.

#include "app/rest/YVNoticeModel.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

class YVNoticeListResult
{
public:
    static YVDecoded<YVNoticeListResult> decode(const nlohmann::json& value, const std::string& path = {});

    const std::vector<YVNoticeModel>& notices() const { return notices_; }
    std::int64_t count() const { return count_; }

private:
    YVNoticeListResult() = default;

    std::vector<YVNoticeModel> notices_;
    std::int64_t count_{};
};
