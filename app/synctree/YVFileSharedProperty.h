#pragma once

#include "app/foundation/YVBaseCoding.h"
#include "app/synctree/YVFileLinkShare.h"
#include "app/synctree/YVFileMemberShare.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The sharing facts of an item: a member share and a link share, either of which may be absent. A value
// record; nodes hold it as an immutable shared value and replace it whole.
class YVFileSharedProperty : public YVBaseCoding
{
public:
    YVFileSharedProperty() = default;
    YVFileSharedProperty(const YVFileSharedProperty&) = default;
    YVFileSharedProperty& operator=(const YVFileSharedProperty&) = default;

    // Each part from its dictionary when that is present and not the null object (nullptr for absent).
    static YVFileSharedProperty initWithMemberShare(const nlohmann::json* memberShare, const nlohmann::json* linkShare);
    // The member share always from the item's own facts; the link share as above.
    static YVFileSharedProperty initWithItem(const nlohmann::json& item, const nlohmann::json* linkShare);
    static YVFileSharedProperty sharePropertyMemberShare(const nlohmann::json* memberShare,
                                                         const nlohmann::json* linkShare)
    {
        return initWithMemberShare(memberShare, linkShare);
    }
    static YVFileSharedProperty sharePropertyItem(const nlohmann::json& item, const nlohmann::json* linkShare)
    {
        return initWithItem(item, linkShare);
    }
    // What a listing gives an item of the user's own drive that nobody shares: a member share of share number
    // 0, writable, with permission folder 0 and no share root, and no link share. One record, never changed,
    // that every such node holds.
    static const std::shared_ptr<const YVFileSharedProperty>& unshared();

    const std::optional<YVFileMemberShare>& memberShare() const { return memberShare_; }
    void setMemberShare(std::optional<YVFileMemberShare> value) { memberShare_ = std::move(value); }
    const std::optional<YVFileLinkShare>& linkShare() const { return linkShare_; }
    void setLinkShare(std::optional<YVFileLinkShare> value) { linkShare_ = std::move(value); }

    // The parts' descriptions joined by "&"; empty without parts.
    std::string description() const;

    void encodeWithCoder(nlohmann::json& coder) const override;
    void initWithCoder(const nlohmann::json& coder) override;
    // The record of an archive, or nothing (one log line) when the bytes are not of this shape.
    static std::optional<YVFileSharedProperty> unarchive(std::string_view data);

    bool operator==(const YVFileSharedProperty& other) const
    {
        return memberShare_ == other.memberShare_ && linkShare_ == other.linkShare_;
    }

private:
    std::optional<YVFileMemberShare> memberShare_;
    std::optional<YVFileLinkShare> linkShare_;
};
