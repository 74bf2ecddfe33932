#pragma once

// The answer of the domain check.
// Read-only: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

class YVVerifyDomainModel
{
public:
    static YVDecoded<YVVerifyDomainModel> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& returnCode() const { return returnCode_; }
    const std::string& returnMessage() const { return returnMessage_; }

private:
    YVVerifyDomainModel() = default;

    std::string returnCode_;
    std::string returnMessage_;
};
