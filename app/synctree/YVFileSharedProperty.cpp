/*
 * Combines a member share and a link share into one record and passes construction, encoding,
 * decoding and description on to whichever parts exist. Each part is archived as a nested object
 * under its own key, and an absent part writes no key. unarchive() is the checked way in from
 * bytes: it parses, verifies the outer and nested shapes, and only then calls initWithCoder(),
 * which itself skips parts that aren't objects.
 */
#include "app/synctree/YVFileSharedProperty.h"

#include "app/logging/YVLog.h"
#include "app/synctree/YVArchiveShape.h"
#include "app/synctree/YVServerValue.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

YVFileSharedProperty YVFileSharedProperty::initWithMemberShare(const nlohmann::json* memberShare,
                                                               const nlohmann::json* linkShare)
{
    YVFileSharedProperty property;
    if (YVServerValue::isPresent(memberShare))
        property.memberShare_ = YVFileMemberShare::initWithDictionary(*memberShare);
    if (YVServerValue::isPresent(linkShare))
        property.linkShare_ = YVFileLinkShare::initWithDictionary(*linkShare);
    return property;
}

YVFileSharedProperty YVFileSharedProperty::initWithItem(const nlohmann::json& item, const nlohmann::json* linkShare)
{
    YVFileSharedProperty property;
    // The member share is set even when the item has no share facts, so memberShare() on the
    // result is never absent; its own fields may be.
    property.memberShare_ = YVFileMemberShare::initWithItemDictionary(item);
    if (YVServerValue::isPresent(linkShare))
        property.linkShare_ = YVFileLinkShare::initWithDictionary(*linkShare);
    return property;
}

const std::shared_ptr<const YVFileSharedProperty>& YVFileSharedProperty::unshared()
{
    // The static is built on the first call, and the language makes that thread-safe. Later calls
    // return a reference to the same pointer, and the const record can be shared between nodes
    // without locking.
    static const auto record = [] {
        YVFileMemberShare member;
        member.setShareNo(0);
        member.setOwnership("W");
        member.setPermissionFolderNo(0);
        YVFileSharedProperty property;
        property.memberShare_ = std::move(member);
        return std::make_shared<const YVFileSharedProperty>(std::move(property));
    }();
    return record;
}

std::string YVFileSharedProperty::description() const
{
    std::string out = memberShare_ ? memberShare_->description() : std::string();
    if (linkShare_) {
        // A member share's text is never empty, so this leaves out the separator just when there
        // is no member share.
        if (!out.empty())
            out += '&';
        out += linkShare_->description();
    }
    return out;
}

void YVFileSharedProperty::encodeWithCoder(nlohmann::json& coder) const
{
    if (memberShare_) {
        // Each part fills an object of its own, which keeps its keys apart from those of the other
        // part.
        nlohmann::json part = nlohmann::json::object();
        memberShare_->encodeWithCoder(part);
        coder["_memberShare"] = std::move(part);
    }
    if (linkShare_) {
        nlohmann::json part = nlohmann::json::object();
        linkShare_->encodeWithCoder(part);
        coder["_linkShare"] = std::move(part);
    }
}

void YVFileSharedProperty::initWithCoder(const nlohmann::json& coder)
{
    if (const auto* part = YVServerValue::find(coder, "_memberShare"); part && part->is_object()) {
        // Decoding into a fresh share means nothing of an earlier member share survives in the new
        // one. When the key is missing, the earlier share stays whole.
        YVFileMemberShare share;
        share.initWithCoder(*part);
        memberShare_ = share;
    }
    if (const auto* part = YVServerValue::find(coder, "_linkShare"); part && part->is_object()) {
        YVFileLinkShare share;
        share.initWithCoder(*part);
        linkShare_ = share;
    }
}

std::optional<YVFileSharedProperty> YVFileSharedProperty::unarchive(std::string_view data)
{
    using YVArchiveShape::Kind;
    const nlohmann::json coder = platform::parseJson(data);
    // These pointers refer into coder, so it has to outlive the checks below.
    const auto* member = YVServerValue::find(coder, "_memberShare");
    const auto* link = YVServerValue::find(coder, "_linkShare");
    // The outer shape is tested before the nested ones, and a part is tested only if it is there,
    // so an archive with just one part isn't refused for lacking the other's fields. One bad part
    // rejects the whole record.
    if (coder.is_discarded() ||
        !YVArchiveShape::matches(coder, {{"_memberShare", Kind::Object}, {"_linkShare", Kind::Object}}) ||
        (member && !YVFileMemberShare::hasShape(*member)) || (link && !YVFileLinkShare::hasShape(*link))) {
        YVLogWarn(YVLogCategoryXattr, "share property of {} bytes is not a share property record", data.size());
        return std::nullopt;
    }
    YVFileSharedProperty property;
    // A fresh property is filled here, so a part that the archive lacks is absent in the result.
    property.initWithCoder(coder);
    return property;
}
