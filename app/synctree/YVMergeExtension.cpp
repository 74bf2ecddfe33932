/*
 * Turns the group and share attributes of a folder into an archive record and back, and derives a
 * few values from them. Server data fills the record through the setters and the two load methods.
 * encodeWithCoder() then writes the fields under fixed keys, and unarchive() parses such bytes,
 * checks the type of each key and only then lets initWithCoder() read them. The external-group
 * flag and the role number exist twice, as a stored field and as a value computed from text, and
 * the archive carries the stored ones.
 */
#include "app/synctree/YVMergeExtension.h"

#include "app/logging/YVLog.h"
#include "app/synctree/YVArchiveShape.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVServerValue.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

namespace {

// An unset number leaves its key out, so decoding such an archive leaves the field empty instead
// of giving it a 0.
void encodeNumberIfSet(nlohmann::json& coder, const char* key, const std::optional<std::int64_t>& value)
{
    if (value)
        coder[key] = *value;
}

// A missing key, or a value that is not a JSON integer, keeps the field as it was: 12 is stored,
// while "12" and 12.5 are passed over.
void decodeIntegerInto(const nlohmann::json& coder, const char* key, std::optional<std::int64_t>& field)
{
    if (const auto* value = YVServerValue::find(coder, key); value && value->is_number_integer())
        field = value->get<std::int64_t>();
}

// Keeps an unset text apart from an empty one: unset prints "(null)", an empty string prints
// nothing.
std::string textOrNull(const std::optional<std::string>& value)
{
    return value ? *value : "(null)";
}

std::string textOrNull(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : "(null)";
}

} // namespace

void YVMergeExtension::loadShareTypeWithProperty(const YVFileSharedProperty* property)
{
    // Assigned on each call, so a null property or one without a member share resets the flag to
    // false.
    localIsSetPermission_ = property && property->memberShare() && property->memberShare()->isRoot();
}

std::optional<std::int64_t> YVMergeExtension::loadShareNoWithShareProperty(const YVFileSharedProperty* property,
                                                                           bool isGroup) const
{
    // With an origin number of 5 and a permission id of 9, a group item gets 9 and any other item
    // 5. The origin number must therefore be set before this call.
    if (isGroup && property && property->memberShare() && property->memberShare()->permissionId()) {
        const nlohmann::json id = *property->memberShare()->permissionId();
        // The result for the permission id is returned as it is; originShareNo_ is not tried after
        // it.
        return YVServerValue::integerValue(&id);
    }
    return originShareNo_;
}

std::int64_t YVMergeExtension::indentity() const
{
    if (pemraUserRole_ == "M")
        return 0;
    if (pemraUserRole_ == "S")
        return 1;
    return 2;
}

std::string YVMergeExtension::description() const
{
    // Prints the stored isExternalGroup_ and indentity_, not the values the methods of those names
    // compute, so the text can show isExternalGroup=0 beside groupFolderType=E.
    return "localIsSetPermission=" + std::string(localIsSetPermission_ ? "1" : "0") +
           "&isExternalGroup=" + (isExternalGroup_ ? "1" : "0") + "&groupFolderType=" + textOrNull(groupFolderType_) +
           "&pemraUserRole=" + textOrNull(pemraUserRole_) + "&groupId=" + textOrNull(groupId_) +
           "&ownerIdc=" + textOrNull(ownerIdc_) + "&ownerid=" + textOrNull(ownerid_) + "&shareNo=" + textOrNull(shareNo_) +
           "&originShareNo=" + textOrNull(originShareNo_) + "&indentity=" + std::to_string(indentity_);
}

void YVMergeExtension::encodeWithCoder(nlohmann::json& coder) const
{
    // These keys are the archive format: initWithCoder() and the shape list in unarchive() repeat
    // them, so a key or its type has to change in all three places.
    encodeValue(coder, "_localIsSetPermission", localIsSetPermission_);
    encodeValue(coder, "_isExternalGroup", isExternalGroup_);
    encodeValue(coder, "_groupFolderType", groupFolderType_);
    encodeValue(coder, "_pemraUserRole", pemraUserRole_);
    encodeValue(coder, "_groupId", groupId_);
    encodeValue(coder, "_ownerIdc", ownerIdc_);
    encodeValue(coder, "_ownerid", ownerid_);
    encodeNumberIfSet(coder, "_shareNo", shareNo_);
    encodeNumberIfSet(coder, "_originShareNo", originShareNo_);
    encodeValue(coder, "_indentity", indentity_);
}

void YVMergeExtension::initWithCoder(const nlohmann::json& coder)
{
    decodeValue(coder, "_localIsSetPermission", localIsSetPermission_);
    decodeValue(coder, "_isExternalGroup", isExternalGroup_);
    decodeValue(coder, "_groupFolderType", groupFolderType_);
    decodeValue(coder, "_pemraUserRole", pemraUserRole_);
    decodeValue(coder, "_groupId", groupId_);
    decodeValue(coder, "_ownerIdc", ownerIdc_);
    decodeValue(coder, "_ownerid", ownerid_);
    decodeIntegerInto(coder, "_shareNo", shareNo_);
    decodeIntegerInto(coder, "_originShareNo", originShareNo_);
    decodeValue(coder, "_indentity", indentity_);
}

std::optional<YVMergeExtension> YVMergeExtension::unarchive(std::string_view data)
{
    using YVArchiveShape::Kind;
    const nlohmann::json coder = platform::parseJson(data);
    // The shape is checked only once the bytes have parsed, and before any field is read. The log
    // line gives the number of bytes, not their content.
    if (coder.is_discarded() || !YVArchiveShape::matches(coder, {{"_localIsSetPermission", Kind::Boolean},
                                                                 {"_isExternalGroup", Kind::Boolean},
                                                                 {"_groupFolderType", Kind::Text},
                                                                 {"_pemraUserRole", Kind::Text},
                                                                 {"_groupId", Kind::Text},
                                                                 {"_ownerIdc", Kind::Text},
                                                                 {"_ownerid", Kind::Text},
                                                                 {"_shareNo", Kind::Integer},
                                                                 {"_originShareNo", Kind::Integer},
                                                                 {"_indentity", Kind::Integer}})) {
        YVLogWarn(YVLogCategoryXattr, "group extension of {} bytes is not an extension record", data.size());
        return std::nullopt;
    }
    YVMergeExtension extension;
    extension.initWithCoder(coder);
    return extension;
}
