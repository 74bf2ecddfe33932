/*
 * Checks how share records are built from server JSON, copied, turned into share numbers and
 * roles, and archived as text. Member and link parts are read from dictionaries that mix numbers,
 * text and nulls, then joined in one shared property. A merge extension takes its share number and
 * permission flag from that property, and its identity from a role string. Both the property and
 * the extension are written to archives that must read back equal or not at all.
 */
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// An item counts as a share root in either of two ways: it has a permission and its own number
// equals the permission's folder number, or its isShareRoot flag is set.
TEST(ShareRecordsTest, MemberShareFromAnItem)
{
    struct Case
    {
        const char* name;
        nlohmann::json item;
        bool isRoot;
    };
    // In the second row the text "3050" must match the number 3050, so the comparison follows
    // conversion. In the null permission row 0 equals 0, yet the item is no root because the
    // permission is missing. In the last row 1 equals 1 with permission 12, but the null share
    // number overrides both.
    const Case cases[] = {
        {"the folder that carries the permission",
         {{"shareNo", 1}, {"permissionId", 12}, {"permissionFolderNo", 3050}, {"resourceNo", 3050}},
         true},
        {"the permission as text",
         {{"shareNo", 1}, {"permissionId", "12"}, {"permissionFolderNo", "3050"}, {"resourceNo", 3050}},
         true},
        {"another folder marked as share root",
         {{"shareNo", 1},
          {"permissionId", 12},
          {"permissionFolderNo", 3050},
          {"resourceNo", 3051},
          {"isShareRoot", true}},
         true},
        {"another folder not marked",
         {{"shareNo", 1},
          {"permissionId", 12},
          {"permissionFolderNo", 3050},
          {"resourceNo", 3051},
          {"isShareRoot", false}},
         false},
        {"the root flag as a number", {{"shareNo", 1}, {"isShareRoot", 1}}, true},
        {"a null permission is no permission",
         {{"shareNo", 1}, {"permissionId", nullptr}, {"permissionFolderNo", 0}, {"resourceNo", 0}},
         false},
        {"a null share number leaves the record empty",
         {{"shareNo", nullptr}, {"permissionId", 12}, {"permissionFolderNo", 1}, {"resourceNo", 1}},
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YVFileMemberShare::initWithItemDictionary(c.item).isRoot(), c.isRoot) << c.name;

    // A null share number drops the other fields too: the ownership "W" must not survive, or the
    // record would differ from a default one.
    const auto empty = YVFileMemberShare::initWithItemDictionary({{"shareNo", nullptr}, {"ownership", "W"}});
    EXPECT_EQ(empty, YVFileMemberShare());
}

// Conversion runs both ways: counts and numbers sent as text become integers, while ids sent as
// numbers become text, so ownerId 42 reads as "42".
TEST(ShareRecordsTest, CoercionsOfServerValues)
{
    const auto share = YVFileMemberShare::initWithDictionary({{"shareNo", "17"},
                                                              {"commentCount", "4"},
                                                              {"isRoot", "1"},
                                                              {"ownership", "R"},
                                                              {"ownerId", 42},
                                                              {"permissionId", 12},
                                                              {"permissionFolderNo", "7"},
                                                              {"sharedFolderId", "sf"}});
    EXPECT_EQ(share.shareNo(), 17);
    EXPECT_EQ(share.commentCount(), 4);
    EXPECT_TRUE(share.isRoot());
    EXPECT_EQ(share.ownerId(), "42");
    EXPECT_EQ(share.permissionId(), "12");
    EXPECT_EQ(share.permissionFolderNo(), 7);
    EXPECT_TRUE(share.isReadOnly());
    EXPECT_FALSE(share.isEditable());

    // Null leaves a field as it was; an absent folder number reads as 0.
    YVFileMemberShare kept = share;
    kept.setPermissonIDNNo({{"permissionId", nullptr}, {"permissionFolderNo", nullptr}});
    EXPECT_EQ(kept.permissionId(), "12");
    EXPECT_EQ(kept.permissionFolderNo(), 7);
    // This setter is no partial update: a dictionary without the folder number overwrites the 7
    // kept by the call before.
    kept.setPermissonIDNNo(nlohmann::json::object());
    EXPECT_EQ(kept.permissionFolderNo(), 0);

    // Without an ownership both answers are false, so one can't be taken as the negation of the
    // other.
    const auto noOwnership = YVFileMemberShare::initWithDictionary({{"ownership", nullptr}});
    EXPECT_FALSE(noOwnership.isReadOnly());
    EXPECT_FALSE(noOwnership.isEditable());

    const auto link = YVFileLinkShare::initWithDictionary({{"shareNo", "9"}, {"isSecurity", 1}, {"linkType", "view"}});
    EXPECT_EQ(link.shareNo(), 9);
    EXPECT_TRUE(link.isSecurity());
    EXPECT_EQ(link.linkType(), "view");
}

TEST(ShareRecordsTest, DuplicateIsNeverARoot)
{
    // The source has a value other than the default in each field that the copy must reset, so a
    // plain copy would fail here.
    auto root = YVFileMemberShare::initWithDictionary({{"shareNo", 3},
                                                       {"isRoot", true},
                                                       {"commentCount", 2},
                                                       {"ownership", "W"},
                                                       {"ownerId", "42"},
                                                       {"permissionId", "12"},
                                                       {"permissionFolderNo", 7},
                                                       {"sharedFolderId", "sf"}});
    const auto copy = root.duplicate();
    EXPECT_FALSE(copy.isRoot());
    EXPECT_EQ(copy.commentCount(), 0);
    EXPECT_EQ(copy.sharedFolderId(), std::nullopt);
    EXPECT_EQ(copy.shareNo(), 3);
    EXPECT_EQ(copy.ownerId(), "42");
    EXPECT_EQ(copy.ownership(), "W");
    EXPECT_EQ(copy.permissionId(), "12");
    EXPECT_EQ(copy.permissionFolderNo(), 7);
}

TEST(ShareRecordsTest, ShareNumbersAndIdentities)
{
    const nlohmann::json member = {{"permissionId", 12}};
    const auto property = YVFileSharedProperty::sharePropertyMemberShare(&member, nullptr);
    YVMergeExtension extension;
    extension.setOriginShareNo(5);
    // With the flag set, the permission id 12 serves as the share number. With the flag off, or
    // with no property, the origin number 5 is the fallback.
    EXPECT_EQ(extension.loadShareNoWithShareProperty(&property, true), 12);
    EXPECT_EQ(extension.loadShareNoWithShareProperty(&property, false), 5);
    EXPECT_EQ(extension.loadShareNoWithShareProperty(nullptr, true), 5);

    // Roles are matched by case: "m" gets 2 like an unknown or absent role, not the 0 of "M".
    const std::pair<std::optional<std::string>, std::int64_t> roles[] = {
        {"M", 0}, {"S", 1}, {"m", 2}, {"X", 2}, {std::nullopt, 2}};
    for (const auto& [role, identity] : roles) {
        extension.setPemraUserRole(role);
        EXPECT_EQ(extension.indentity(), identity) << role.value_or("none");
    }
    extension.setGroupFolderType(std::string("E"));
    EXPECT_TRUE(extension.isExternalGroup());
    extension.setGroupFolderType(std::nullopt);
    EXPECT_FALSE(extension.isExternalGroup());

    // The first property has no isRoot, so the flag stays false; loading the root property next
    // shows that the flag follows the member's root state.
    extension.loadShareTypeWithProperty(&property);
    EXPECT_FALSE(extension.localIsSetPermission());
    const nlohmann::json rootMember = {{"isRoot", true}};
    const auto rootProperty = YVFileSharedProperty::sharePropertyMemberShare(&rootMember, nullptr);
    extension.loadShareTypeWithProperty(&rootProperty);
    EXPECT_TRUE(extension.localIsSetPermission());

    EXPECT_EQ(YVFileSharedProperty().description(), "");
    EXPECT_NE(rootProperty.description().find("isRoot=1"), std::string::npos);
}

TEST(ShareRecordsTest, ArchivesRoundTripUnderTheFieldNames)
{
    const nlohmann::json member = {{"shareNo", 3},          {"isRoot", true},     {"ownership", "R"},
                                   {"ownerId", "42"},       {"permissionId", 12}, {"permissionFolderNo", 7},
                                   {"sharedFolderId", "sf"}};
    const nlohmann::json link = {{"shareNo", 9}, {"isSecurity", true}, {"linkType", "view"}};
    const auto property = YVFileSharedProperty::sharePropertyMemberShare(&member, &link);
    const std::string archive = property.archivedData();
    // The raw JSON is checked as well, because a round trip alone would still pass if writer and
    // reader both changed a key.
    const nlohmann::json stored = nlohmann::json::parse(archive);
    EXPECT_EQ(stored["_memberShare"]["_ownership"], "R");
    EXPECT_EQ(stored["_memberShare"]["_permissionFolderNo"], 7);
    EXPECT_EQ(stored["_linkShare"]["_linkType"], "view");
    EXPECT_EQ(YVFileSharedProperty::unarchive(archive), property);

    YVMergeExtension extension;
    extension.setGroupId(std::string("g"));
    extension.setPemraUserRole(std::string("M"));
    extension.setShareNo(4);
    // Role "M" alone gives identity 0, so 1 is a value that the role would not yield.
    extension.setIndentity(1);
    EXPECT_EQ(YVMergeExtension::unarchive(extension.archivedData()), extension);

    // Anything of another shape reads as absent, never as a part of a record.
    const char* garbage[] = {
        "",
        "not json",
        "[]",
        "7",
        R"({"_memberShare": 3})",
        R"({"_memberShare": {"_ownership": 5}})",
        R"({"_memberShare": {"_isRoot": true}, "_other": 1})",
    };
    // Reading an archive is stricter than reading server values: a number under _ownership refuses
    // the whole record instead of becoming text.
    for (const char* bytes : garbage)
        EXPECT_EQ(YVFileSharedProperty::unarchive(bytes), std::nullopt) << bytes;
    EXPECT_EQ(YVMergeExtension::unarchive(R"({"_groupId": 1})"), std::nullopt);
}

} // namespace
