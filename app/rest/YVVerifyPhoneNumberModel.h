#pragma once

// The answer of the phone-number check.
// Read-only: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

class YVVerifyPhoneNumberModel
{
public:
    static YVDecoded<YVVerifyPhoneNumberModel> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    YVVerifyPhoneNumberModel() = default;

    std::string code_;
    std::string message_;
};
