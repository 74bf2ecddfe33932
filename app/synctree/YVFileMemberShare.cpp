/*
 * Reads a member share from either of two server layouts, stores it in an archive object and
 * prints it as text. Both server readers hand the permission fields to setPermissonIDNNo(), but
 * they settle the root flag differently. The share number and the permission folder number are
 * optional, so absent and 0 stay distinct through encoding, decoding and comparison. A new field
 * has to be added to the encoder, the decoder, the shape check, the comparison and the description
 * alike.
 */
#include "app/synctree/YVFileMemberShare.h"

#include "app/synctree/YVArchiveShape.h"
#include "app/synctree/YVServerValue.h"

#include <nlohmann/json.hpp>

namespace {

using YVArchiveShape::Kind;

void encodeNumber(nlohmann::json& coder, const char* key, const std::optional<std::int64_t>& value)
{
    // An absent number writes no key at all, so decoding into a fresh record leaves it absent
    // instead of turning it into 0.
    if (value)
        coder[key] = *value;
}

void decodeNumber(const nlohmann::json& coder, const char* key, std::optional<std::int64_t>& field)
{
    // A missing key or a value that isn't a JSON integer, such as the text "12", leaves the field
    // as it was.
    if (const auto* value = YVServerValue::find(coder, key); value && value->is_number_integer())
        field = value->get<std::int64_t>();
}

void appendPair(std::string& out, const char* key, const std::string& value)
{
    // The separator goes before each pair except the first, so the text neither starts nor ends
    // with "&".
    if (!out.empty())
        out += '&';
    out += key;
    out += '=';
    out += value;
}

std::string orNull(const std::optional<std::string>& value)
{
    return value ? *value : "(null)";
}

std::string orNull(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : "(null)";
}

} // namespace

YVFileMemberShare YVFileMemberShare::initWithDictionary(const nlohmann::json& dictionary)
{
    using namespace YVServerValue;
    YVFileMemberShare share;
    // An explicit null leaves the share number absent, which isn't the same as share number 0.
    if (const auto* shareNo = find(dictionary, "shareNo"); !isNull(shareNo))
        share.shareNo_ = number(shareNo);
    share.commentCount_ = integerValue(find(dictionary, "commentCount"));
    share.isRoot_ = boolValue(find(dictionary, "isRoot"));
    share.ownership_ = text(find(dictionary, "ownership"));
    share.ownerId_ = text(find(dictionary, "ownerId"));
    share.sharedFolderId_ = text(find(dictionary, "sharedFolderId"));
    share.setPermissonIDNNo(dictionary);
    return share;
}

YVFileMemberShare YVFileMemberShare::initWithItemDictionary(const nlohmann::json& item)
{
    using namespace YVServerValue;
    YVFileMemberShare share;
    const auto* shareNo = find(item, "shareNo");
    // A null share number means no member share facts are taken: the result is a default record,
    // and the item's ownership and permission fields are not read.
    if (isNull(shareNo))
        return share;
    // Owner id and comment count are not read from this layout and keep their defaults, absent and
    // 0.
    share.shareNo_ = number(shareNo);
    share.ownership_ = text(find(item, "ownership"));
    share.sharedFolderId_ = text(find(item, "sharedFolderId"));
    share.setPermissonIDNNo(item);
    // The folder that carries the permission is the root of the share.
    if (isPresent(find(item, "permissionId")) &&
        integerValue(find(item, "permissionFolderNo")) == integerValue(find(item, "resourceNo"))) {
        // With a permissionId and both permissionFolderNo and resourceNo at 42, the item is the
        // root and isShareRoot isn't consulted; with resourceNo 43, isShareRoot decides below. The
        // permissionId test matters because missing numbers read as 0 and two of them would match.
        share.isRoot_ = true;
        return share;
    }
    share.isRoot_ = boolValue(find(item, "isShareRoot"));
    return share;
}

void YVFileMemberShare::setPermissonIDNNo(const nlohmann::json& dictionary)
{
    using namespace YVServerValue;
    // The guards differ, which matters when a filled record is updated: a missing permissionId
    // keeps the old text, while a missing permissionFolderNo overwrites the old number with 0.
    if (const auto* permissionId = find(dictionary, "permissionId"); isPresent(permissionId))
        permissionId_ = text(permissionId);
    if (const auto* folderNo = find(dictionary, "permissionFolderNo"); !isNull(folderNo))
        permissionFolderNo_ = integerValue(folderNo);
}

YVFileMemberShare YVFileMemberShare::duplicate() const
{
    // Starting from a default record keeps the root flag false, the comment count 0 and the shared
    // folder id absent. Those three belong to the original item and are deliberately not carried
    // over.
    YVFileMemberShare copy;
    copy.shareNo_ = shareNo_;
    copy.ownerId_ = ownerId_;
    copy.ownership_ = ownership_;
    copy.permissionId_ = permissionId_;
    copy.permissionFolderNo_ = permissionFolderNo_;
    return copy;
}

std::string YVFileMemberShare::description() const
{
    std::string out;
    // Every field is printed, absent ones as "(null)", so the text is never empty and the order is
    // fixed. A default record starts "shareNo=(null)&commentCount=0&isRoot=0".
    appendPair(out, "shareNo", orNull(shareNo_));
    appendPair(out, "commentCount", std::to_string(commentCount_));
    appendPair(out, "isRoot", isRoot_ ? "1" : "0");
    appendPair(out, "ownership", orNull(ownership_));
    appendPair(out, "ownerId", orNull(ownerId_));
    appendPair(out, "permissionId", orNull(permissionId_));
    appendPair(out, "permissionFolderNo", orNull(permissionFolderNo_));
    appendPair(out, "sharedFolderId", orNull(sharedFolderId_));
    return out;
}

void YVFileMemberShare::encodeWithCoder(nlohmann::json& coder) const
{
    encodeValue(coder, "_isRoot", isRoot_);
    encodeNumber(coder, "_shareNo", shareNo_);
    encodeValue(coder, "_commentCount", commentCount_);
    encodeValue(coder, "_ownership", ownership_);
    encodeValue(coder, "_ownerId", ownerId_);
    encodeValue(coder, "_permissionId", permissionId_);
    encodeNumber(coder, "_permissionFolderNo", permissionFolderNo_);
    encodeValue(coder, "_sharedFolderId", sharedFolderId_);
}

void YVFileMemberShare::initWithCoder(const nlohmann::json& coder)
{
    decodeValue(coder, "_isRoot", isRoot_);
    // The two optional numbers go through the local helper, which mirrors encodeNumber(): a key
    // that was left out keeps the field untouched.
    decodeNumber(coder, "_shareNo", shareNo_);
    decodeValue(coder, "_commentCount", commentCount_);
    decodeValue(coder, "_ownership", ownership_);
    decodeValue(coder, "_ownerId", ownerId_);
    decodeValue(coder, "_permissionId", permissionId_);
    decodeNumber(coder, "_permissionFolderNo", permissionFolderNo_);
    decodeValue(coder, "_sharedFolderId", sharedFolderId_);
}

bool YVFileMemberShare::hasShape(const nlohmann::json& coder)
{
    return YVArchiveShape::matches(coder, {{"_isRoot", Kind::Boolean},
                                           {"_shareNo", Kind::Integer},
                                           {"_commentCount", Kind::Integer},
                                           {"_ownership", Kind::Text},
                                           {"_ownerId", Kind::Text},
                                           {"_permissionId", Kind::Text},
                                           {"_permissionFolderNo", Kind::Integer},
                                           {"_sharedFolderId", Kind::Text}});
}

bool YVFileMemberShare::operator==(const YVFileMemberShare& other) const
{
    // Optional fields compare by presence first, so a record with share number 0 differs from one
    // with no share number.
    return isRoot_ == other.isRoot_ && shareNo_ == other.shareNo_ && commentCount_ == other.commentCount_ &&
           ownership_ == other.ownership_ && ownerId_ == other.ownerId_ && permissionId_ == other.permissionId_ &&
           permissionFolderNo_ == other.permissionFolderNo_ && sharedFolderId_ == other.sharedFolderId_;
}
