#pragma once

// The link share of a folder entry or a file-list entry; every field is optional, so {} is valid.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVLinkShareResult
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVLinkShareResult> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    const std::optional<std::int64_t>& shareNo() const { return shareNo_; }
    const std::optional<bool>& isSecurity() const { return isSecurity_; }
    const std::optional<std::string>& linkType() const { return linkType_; }

private:
    YVLinkShareResult() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::optional<std::int64_t> shareNo_;
    std::optional<bool> isSecurity_;
    std::optional<std::string> linkType_;
};
