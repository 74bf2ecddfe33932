#pragma once

// The services the user may use.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVUserConfigUse
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVUserConfigUse> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    bool mail() const { return mail_; }

private:
    YVUserConfigUse() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    bool mail_{};
};
