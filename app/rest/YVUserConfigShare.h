#pragma once

// The sharing limits of the user.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVUserConfigShare
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVUserConfigShare> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    std::int64_t maxShareFolderCount() const { return maxShareFolderCount_; }
    std::int64_t maxShareUrlCount() const { return maxShareUrlCount_; }
    std::int64_t maxShareUserCount() const { return maxShareUserCount_; }

private:
    friend class YVUserConfig; // holds one as a required field
    YVUserConfigShare() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::int64_t maxShareFolderCount_{};
    std::int64_t maxShareUrlCount_{};
    std::int64_t maxShareUserCount_{};
};
