#pragma once

// The item after a move on the server.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVFileMoveResult
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileMoveResult> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& resourceKey() const { return resourceKey_; }
    std::int64_t shareNo() const { return shareNo_; }
    std::int64_t resourceNo() const { return resourceNo_; }

private:
    YVFileMoveResult() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string resourceKey_;
    std::int64_t shareNo_{};
    std::int64_t resourceNo_{};
};
