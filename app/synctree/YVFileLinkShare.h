/*
 * Holds the three link share facts as plain values, with conversions to and from JSON. The share
 * number and security flag have defaults and can't be absent, while the link type can.
 */
#pragma once

#include "app/foundation/YVBaseCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The link share of an item: a share link and its kind. A value record.
class YVFileLinkShare : public YVBaseCoding
{
public:
    // Declaring the copy operations suppresses the implicit move operations, so std::move on a
    // record still copies it.
    YVFileLinkShare() = default;
    YVFileLinkShare(const YVFileLinkShare&) = default;
    YVFileLinkShare& operator=(const YVFileLinkShare&) = default;

    // From the "linkShare" object of a drive record.
    static YVFileLinkShare initWithDictionary(const nlohmann::json& dictionary);

    bool isSecurity() const { return isSecurity_; }
    void setIsSecurity(bool value) { isSecurity_ = value; }
    std::int64_t shareNo() const { return shareNo_; }
    void setShareNo(std::int64_t value) { shareNo_ = value; }
    const std::optional<std::string>& linkType() const { return linkType_; }
    void setLinkType(std::optional<std::string> value) { linkType_ = std::move(value); }

    std::string description() const;

    void encodeWithCoder(nlohmann::json& coder) const override;
    void initWithCoder(const nlohmann::json& coder) override;
    // Static, so an archive can be checked before a record is made from it.
    static bool hasShape(const nlohmann::json& coder);

    bool operator==(const YVFileLinkShare& other) const
    {
        // An absent link type equals another absent one but differs from an empty text.
        return isSecurity_ == other.isSecurity_ && shareNo_ == other.shareNo_ && linkType_ == other.linkType_;
    }

private:
    bool isSecurity_ = false;
    std::int64_t shareNo_ = 0;
    std::optional<std::string> linkType_;
};
