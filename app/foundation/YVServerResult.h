#pragma once

// The result of one server call: a fail code (0 success) and the server's decoded answer.

#include "app/foundation/YVRecordProperty.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class YVServerResult
{
public:
    using Superclass = void;
    static constexpr std::string_view className = "YVServerResult";
    // resultCode, result.
    static std::span<const YVRecordProperty<YVServerResult>> declaredProperties();

    YVServerResult();
    ~YVServerResult();
    YVServerResult(const YVServerResult& other);
    YVServerResult& operator=(const YVServerResult& other);
    YVServerResult(YVServerResult&& other) noexcept;
    YVServerResult& operator=(YVServerResult&& other) noexcept;

    std::int64_t resultCode() const { return resultCode_; }
    void setResultCode(std::int64_t resultCode) { resultCode_ = resultCode; }

    // The answer (a JSON object), or JSON null when none was set.
    const nlohmann::json& result() const;
    void setResult(nlohmann::json result);

private:
    std::int64_t resultCode_ = 0;
    std::unique_ptr<nlohmann::json> result_;
};
