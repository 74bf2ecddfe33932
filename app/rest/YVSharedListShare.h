#pragma once

// The member share of one shared-list entry; unlike YVListMemberShare every field is required.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVSharedListShare
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVSharedListShare> decode(const nlohmann::json& value, const std::string& path = {});

    std::uint64_t shareNo() const { return shareNo_; }
    const std::string& ownership() const { return ownership_; }
    const std::string& ownerId() const { return ownerId_; }
    std::uint64_t commentCount() const { return commentCount_; }
    const std::string& ownerName() const { return ownerName_; }
    bool isRoot() const { return isRoot_; }

private:
    friend class YVSharedListDetail; // holds one as a required field
    YVSharedListShare() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::uint64_t shareNo_{};
    std::string ownership_;
    std::string ownerId_;
    std::uint64_t commentCount_{};
    std::string ownerName_;
    bool isRoot_{};
};
