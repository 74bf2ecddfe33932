#pragma once

// The link-share state of a drive item.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVListLinkShare
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVListLinkShare> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    std::uint64_t shareNo() const { return shareNo_; }
    const std::string& linkType() const { return linkType_; }
    bool isSecurity() const { return isSecurity_; }

private:
    YVListLinkShare() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::uint64_t shareNo_{};
    std::string linkType_;
    bool isSecurity_{};
};
