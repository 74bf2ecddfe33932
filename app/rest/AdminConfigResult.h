#pragma once

// The administrator's permission for one function of one user (an element of the admin answer's "data").
// Read-only: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

class AdminConfigResult
{
public:
    static YVDecoded<AdminConfigResult> decode(const nlohmann::json& value, const std::string& path = {});

    bool functionAuth() const { return functionAuth_; }
    const std::string& functionCode() const { return functionCode_; }
    const std::string& userIdNo() const { return userIdNo_; }

private:
    AdminConfigResult() = default;

    bool functionAuth_{};
    std::string functionCode_;
    std::string userIdNo_;
};
