// Every drive record against its key table: the valid fixture decodes, each required key fails when
// missing, null or of another JSON type, each optional key may be missing or null but not mistyped, and
// the dictionary view is exactly the fixture without the keys the record does not know.

#include "app/rest/YVFileCheckUploadResult.h"
#include "app/rest/YVFileFolderSize.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVFileListResult.h"
#include "app/rest/YVFileMoveResult.h"
#include "app/rest/YVFileSplitInfo.h"
#include "app/rest/YVFileUploadResult.h"
#include "app/rest/YVFolderList.h"
#include "app/rest/YVGroupFolderList.h"
#include "app/rest/YVLoginDevice.h"
#include "app/rest/YVNetworkBaseModel.h"
#include "app/rest/YVNetworkModel.h"
#include "app/rest/YVNetworkModel_Admin.h"
#include "app/rest/YVParallelInitResult.h"
#include "app/rest/YVSharedList.h"
#include "app/rest/YVStorage.h"
#include "app/rest/YVSyncList.h"
#include "app/rest/YVUserConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

using nlohmann::json;

namespace {

// The JSON types a key can have in the tables below. Signed and Unsigned are kept apart because a
// negative number and a number above the signed 64-bit range are each accepted by only one of
// them.
enum class Kind { Text, Signed, Unsigned, Boolean, Object, List };

// One row of a record's key table. A single flag covers both a missing key and a null one, because
// the records treat the two alike.
struct Rule
{
    std::string key;
    Kind kind;
    bool optional = false;
};

// Lets a table row say kOptional where a bare true would tell the reader nothing.
constexpr bool kOptional = true;

// Values of other JSON types (or outside the range) that a field of the kind must refuse.
std::vector<json> wrongValues(Kind kind)
{
    // Numbers and booleans must not stand in for each other: true is refused as a number, and 1
    // and 0 are refused as booleans. The signed list also holds 9223372036854775808, one above the
    // largest signed value, and the unsigned list holds -1.
    switch (kind) {
    case Kind::Text:
        return {5, true, json::object(), json::array()};
    case Kind::Signed:
        return {"5", true, 1.5, json(9223372036854775808ULL), json::object()};
    case Kind::Unsigned:
        return {"5", true, -1, 1.5, json::object()};
    case Kind::Boolean:
        return {1, 0, "true", json::object()};
    case Kind::Object:
        return {"x", 5, true, json::array()};
    case Kind::List:
        return {"x", 5, json::object()};
    }
    // Each enumerator returns above. A new Kind without a case would end up here with an empty
    // list, and the check for mistyped values would then pass without testing anything.
    return {};
}

// The fixture without the keys starting with "unknown", at every level.
json known(json value)
{
    // Objects are rebuilt key by key, and each kept value is filtered in turn. From the user
    // configuration this takes out "unknownFlag" at the top and "unknownLimit" inside "share".
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!it.key().starts_with("unknown"))
                out[it.key()] = known(it.value());
        return out;
    }
    // Arrays keep their length and order; only their elements are filtered. The argument is a
    // copy, so the fixture itself stays as it was.
    if (value.is_array()) {
        for (auto& element : value)
            element = known(element);
    }
    return value;
}

// With the record type as the template argument, each instance has the same plain signature and
// can be stored as a function pointer, which StorageServerRecords does.
template <class T> bool decodes(const json& value)
{
    return T::decode(value).ok();
}

// Changes the fixture one key at a time and decodes each variant. The rules are looked up in the
// fixture and, at the end, the fixture's keys in the rules, so neither can hold a known key that
// the other lacks. A new optional key has to be added to both by hand, since one absent from both
// goes unnoticed.
template <class T> void checkRules(const json& fixture, const std::vector<Rule>& rules)
{
    // If the fixture itself failed to decode, every failure expected below would come true for the
    // wrong reason. The ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(decodes<T>(fixture)) << T::decode(fixture).error().localizedDescription();
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.key);
        // Erasing an absent key changes nothing, so a misspelt key in a table is reported here
        // before it can blur the results below.
        ASSERT_TRUE(fixture.contains(rule.key)) << "the fixture lacks the key";
        // Each variant starts from a fresh copy, so a failure to decode can only come from the one
        // key that was changed.
        json missing = fixture;
        missing.erase(rule.key);
        // An optional key must decode when missing and a required one must not, so the flag itself
        // is the expected result. The same holds for null below.
        EXPECT_EQ(decodes<T>(missing), rule.optional) << "missing";
        json null = fixture;
        null[rule.key] = nullptr;
        EXPECT_EQ(decodes<T>(null), rule.optional) << "null";
        // This applies to optional keys as well: a value of the wrong type fails the record and is
        // not read as an absent key.
        for (const auto& wrong : wrongValues(rule.kind)) {
            json mistyped = fixture;
            mistyped[rule.key] = wrong;
            EXPECT_FALSE(decodes<T>(mistyped)) << "accepted " << wrong.dump();
        }
    }
    // Every key of the fixture is in the table, so the table is the whole record.
    for (auto it = fixture.begin(); it != fixture.end(); ++it) {
        // Unknown keys are in the fixtures to show that decoding passes over them, so they belong
        // to no table.
        if (it.key().starts_with("unknown"))
            continue;
        const bool listed =
            std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) { return it.key() == rule.key; });
        EXPECT_TRUE(listed) << it.key();
    }
}

// The dictionary view is the fixture without unknown keys; an optional key left out or null is absent.
template <class T> void checkView(const json& fixture, const std::vector<Rule>& rules)
{
    // The arrow needs a decoded record, which is why the tests run checkRules on the same fixture
    // first. Comparing whole objects also finds a key that the view adds.
    EXPECT_EQ(T::decode(fixture)->dictionary(), known(fixture));
    for (const auto& rule : rules) {
        // A required key set to null does not decode, so there would be no view to compare.
        if (!rule.optional)
            continue;
        SCOPED_TRACE(rule.key);
        json null = fixture;
        null[rule.key] = nullptr;
        json expected = known(fixture);
        // The null must not come back as null: the key is gone from the expected view altogether.
        expected.erase(rule.key);
        EXPECT_EQ(T::decode(null)->dictionary(), expected);
    }
}

const json kMemberShare = json::parse(R"({
    "shareNo": 7, "ownership": "R", "ownerId": "owner1", "commentCount": 2, "shareUserCount": 3,
    "isRoot": true, "permissionId": "p1", "groupFolderType": "D", "permissionFolderNo": 9, "unknownA": 1})");
// permissionId is text in this record, whereas YVFolderMemberShare has an unsigned number under
// the same name.
const std::vector<Rule> kMemberShareRules = {{"shareNo", Kind::Unsigned},
                                             {"ownership", Kind::Text},
                                             {"ownerId", Kind::Text},
                                             {"commentCount", Kind::Unsigned, kOptional},
                                             {"shareUserCount", Kind::Unsigned},
                                             {"isRoot", Kind::Boolean, kOptional},
                                             {"permissionId", Kind::Text, kOptional},
                                             {"groupFolderType", Kind::Text, kOptional},
                                             {"permissionFolderNo", Kind::Unsigned, kOptional}};

const json kLinkShare = json::parse(R"({"shareNo": 4, "linkType": "public", "isSecurity": false})");
// A link share in this form has no optional keys, in contrast to YVLinkShareResult, where all
// three may be absent.
const std::vector<Rule> kLinkShareRules = {
    {"shareNo", Kind::Unsigned}, {"linkType", Kind::Text}, {"isSecurity", Kind::Boolean}};

// The negative resourceNo and updateDate show that these numbers are signed. The nested
// memberShare holds just its four required keys, so the view of this fixture also covers a share
// without optional ones.
const json kFileInfo = json::parse(R"({
    "resourceKey": "RK1", "resourcePath": "/My/a.txt", "resourceNo": -3, "resourceType": "file",
    "fileType": "txt", "resourceSize": 1234, "createDate": 1000, "updateDate": -2000, "accessDate": 3000,
    "updateUser": "u1", "storage": "S3", "downloadUrl": "https://dl.example/x", "resourceLocation": 2,
    "copyright": "none", "folderType": "my", "totalFolderCount": 0, "totalFileCount": 1, "parentKey": "PK",
    "isLocked": false, "memberShare": {"shareNo": 1, "ownership": "W", "ownerId": "o", "shareUserCount": 1},
    "linkShare": {"shareNo": 2, "linkType": "l", "isSecurity": true}, "isProtected": false, "virus": "none",
    "isThumbnail": true, "isUploaded": true, "isPasswordLocked": false, "isExif": false, "unknownName": "x"})");
// For the two nested shares the table tests only that they are objects. Their contents are tested
// in ShareRecords and at the end of the FileInfo test.
const std::vector<Rule> kFileInfoRules = {{"resourceKey", Kind::Text},
                                          {"resourcePath", Kind::Text},
                                          {"resourceNo", Kind::Signed},
                                          {"resourceType", Kind::Text},
                                          {"fileType", Kind::Text},
                                          {"resourceSize", Kind::Signed},
                                          {"createDate", Kind::Signed},
                                          {"updateDate", Kind::Signed},
                                          {"accessDate", Kind::Signed},
                                          {"updateUser", Kind::Text, kOptional},
                                          {"storage", Kind::Text},
                                          {"downloadUrl", Kind::Text, kOptional},
                                          {"resourceLocation", Kind::Signed},
                                          {"copyright", Kind::Text},
                                          {"folderType", Kind::Text},
                                          {"totalFolderCount", Kind::Signed},
                                          {"totalFileCount", Kind::Signed},
                                          {"parentKey", Kind::Text, kOptional},
                                          {"isLocked", Kind::Boolean},
                                          {"memberShare", Kind::Object, kOptional},
                                          {"linkShare", Kind::Object, kOptional},
                                          {"isProtected", Kind::Boolean},
                                          {"virus", Kind::Text},
                                          {"isThumbnail", Kind::Boolean},
                                          {"isUploaded", Kind::Boolean},
                                          {"isPasswordLocked", Kind::Boolean},
                                          {"isExif", Kind::Boolean}};

// The folder record differs from the file record under equal names: resourceNo and the dates are
// unsigned here, and the parent is found under parentResourceKey, not parentKey. The empty
// linkShare is valid because YVLinkShareResult requires no key.
const json kFolderInfo = json::parse(R"({
    "copyright": "c", "resourcePath": "/My/dir", "resourceKey": "FK", "parentResourceKey": "PK",
    "updateDate": 5, "createDate": 4, "accessDate": 6, "resourceNo": 8, "resourceLocation": -1,
    "memberShare": {"ownership": "N", "permissionId": 3, "shareNo": 4, "isRoot": false},
    "linkShare": {}, "unknownResourceName": "dir"})");
// resourceLocation is the one signed number in this record, which is why the fixture can use -1
// for it.
const std::vector<Rule> kFolderInfoRules = {{"copyright", Kind::Text},
                                            {"resourcePath", Kind::Text},
                                            {"resourceKey", Kind::Text},
                                            {"parentResourceKey", Kind::Text},
                                            {"updateDate", Kind::Unsigned},
                                            {"createDate", Kind::Unsigned},
                                            {"accessDate", Kind::Unsigned, kOptional},
                                            {"resourceNo", Kind::Unsigned},
                                            {"resourceLocation", Kind::Signed, kOptional},
                                            {"memberShare", Kind::Object, kOptional},
                                            {"linkShare", Kind::Object, kOptional}};

const json kFolderMemberShare = json::parse(R"({"ownership": "R", "permissionId": 3, "shareNo": 4, "isRoot": true})");
// Only isRoot is required here. In YVListMemberShare it is the other way round: isRoot is
// optional, while ownership and shareNo are required.
const std::vector<Rule> kFolderMemberShareRules = {{"ownership", Kind::Text, kOptional},
                                                   {"permissionId", Kind::Unsigned, kOptional},
                                                   {"shareNo", Kind::Unsigned, kOptional},
                                                   {"isRoot", Kind::Boolean}};

const json kLinkShareResult = json::parse(R"({"shareNo": -4, "isSecurity": true, "linkType": "t"})");
// shareNo is signed here, as the -4 in the fixture shows, but unsigned in YVListLinkShare.
const std::vector<Rule> kLinkShareResultRules = {{"shareNo", Kind::Signed, kOptional},
                                                 {"isSecurity", Kind::Boolean, kOptional},
                                                 {"linkType", Kind::Text, kOptional}};

// json::array spells out a list of one folder; plain braces around a single json value may be
// taken as a copy of that value.
json folderList()
{
    return {{"count", 1}, {"folderList", json::array({kFolderInfo})}, {"storage", "S"}, {"unknownX", 0}};
}
// A folder page may come without its folderList, whereas kFileListPageRules requires the fileList
// of a file page.
const std::vector<Rule> kFolderListRules = {
    {"count", Kind::Signed}, {"folderList", Kind::List, kOptional}, {"storage", Kind::Text}};

// An entry of a file page has a link share but no member share: the key here starts with
// "unknown", which keeps it out of the expected view.
const json kFileListEntry = json::parse(R"({
    "resourceName": "a.txt", "resourceNo": -1, "resourceKey": "K", "parentResourceKey": "P", "resourceType": "file",
    "resourceSize": 10, "createDate": 1, "updateDate": 2000, "accessDate": 3, "copyright": "c", "isLocked": false,
    "virus": "checking", "isUploaded": false, "linkShare": {}, "resourceLocation": 0,
    "downloadUrl": "https://dl", "unknownMemberShare": {"shareNo": 1}})");
// resourceType may be absent from a list entry although YVFileInfo requires it, so code that reads
// both kinds of record has to allow for that.
const std::vector<Rule> kFileListEntryRules = {{"resourceName", Kind::Text},
                                               {"resourceNo", Kind::Signed},
                                               {"resourceKey", Kind::Text},
                                               {"parentResourceKey", Kind::Text},
                                               {"resourceType", Kind::Text, kOptional},
                                               {"resourceSize", Kind::Signed},
                                               {"createDate", Kind::Signed},
                                               {"updateDate", Kind::Signed},
                                               {"accessDate", Kind::Signed, kOptional},
                                               {"copyright", Kind::Text},
                                               {"isLocked", Kind::Boolean},
                                               {"virus", Kind::Text},
                                               {"isUploaded", Kind::Boolean},
                                               {"linkShare", Kind::Object, kOptional},
                                               {"resourceLocation", Kind::Signed},
                                               {"downloadUrl", Kind::Text, kOptional}};

json fileListPage()
{
    return {{"count", 1}, {"storage", ""}, {"fileList", json::array({kFileListEntry})}};
}
const std::vector<Rule> kFileListPageRules = {
    {"count", Kind::Signed}, {"storage", Kind::Text}, {"fileList", Kind::List}};

// cmsPort is text although it holds digits. "unknownLimit" sits inside share, so comparing the
// view also covers unknown keys in nested records.
const json kUserConfig = json::parse(R"({
    "userId": "u", "userIdx": 42, "cmsDomain": "cms.example", "usePrivateFolder": true, "isReadOnly": false,
    "useDocIndex": true, "useDocViewer": false, "useMobileDownload": true, "yorviSkin": "dark", "startPage": "home",
    "isDormant": false, "isPaidUser": true, "usePemra": true, "useVarnel": false, "isShareAgreed": true,
    "useVersion": true, "cmsPort": "443", "useExtGroupFileTransfer": false, "resourceLocation": 3,
    "share": {"maxShareFolderCount": 1, "maxShareUrlCount": 2, "maxShareUserCount": 3, "unknownLimit": 4},
    "serviceUse": {"mail": true}, "storage": "S", "unknownFlag": true})");
const std::vector<Rule> kUserConfigRules = {{"userId", Kind::Text},
                                            {"userIdx", Kind::Signed},
                                            {"cmsDomain", Kind::Text},
                                            {"usePrivateFolder", Kind::Boolean},
                                            {"isReadOnly", Kind::Boolean},
                                            {"useDocIndex", Kind::Boolean},
                                            {"useDocViewer", Kind::Boolean},
                                            {"useMobileDownload", Kind::Boolean},
                                            {"yorviSkin", Kind::Text, kOptional},
                                            {"startPage", Kind::Text, kOptional},
                                            {"isDormant", Kind::Boolean},
                                            {"isPaidUser", Kind::Boolean},
                                            {"usePemra", Kind::Boolean},
                                            {"useVarnel", Kind::Boolean},
                                            {"isShareAgreed", Kind::Boolean},
                                            {"useVersion", Kind::Boolean},
                                            {"cmsPort", Kind::Text},
                                            {"useExtGroupFileTransfer", Kind::Boolean, kOptional},
                                            {"resourceLocation", Kind::Signed},
                                            {"share", Kind::Object},
                                            {"serviceUse", Kind::Object, kOptional},
                                            {"storage", Kind::Text}};

// The values depend only on the type of the key: text built from the key, 11 for numbers and true
// for flags. useLink belongs to the text group despite its name.
json groupFolder()
{
    json value = json::object();
    for (const char* key : {"groupId", "groupFolderName", "resourceKey", "resourceType", "deptCd", "ownership",
                            "pemraUserRole", "groupFolderType", "ownerIdc", "useLink"})
        value[key] = std::string("t-") + key;
    for (const char* key : {"resourceNo", "childFolderCount", "shareNo", "totalQuota", "usedQuota", "unusedQuota",
                            "wasteQuota", "wasteCycle", "domainId", "createDate", "resourceLocation", "maxFileSize"})
        value[key] = 11;
    for (const char* key : {"isOfficeLinkAvailable", "isSecurityLinkAvailable", "isShareLinkAvailable",
                            "isPasswordLinkAvailable", "useAutoUpload"})
        value[key] = true;
    // These two are set apart from the loops because they are signed; -1 would be refused in the
    // unsigned group.
    value["maxLinkExpiredDays"] = -1;
    value["maxSecurityLinkExpiredDays"] = 30;
    return value;
}

// Derives the table from the fixture. That leaves the last loop of checkRules nothing to find
// here, so AccountRecords also checks the number of keys.
std::vector<Rule> groupFolderRules()
{
    std::vector<Rule> rules;
    const json fixture = groupFolder();
    for (auto it = fixture.begin(); it != fixture.end(); ++it) {
        const std::string& key = it.key();
        // The type of the value gives the kind, but 30 and 11 do not show whether a number is
        // signed. The suffix decides: maxSecurityLinkExpiredDays becomes Signed and maxFileSize
        // becomes Unsigned.
        const Kind kind = it->is_string()                ? Kind::Text
                          : it->is_boolean()             ? Kind::Boolean
                          : key.ends_with("ExpiredDays") ? Kind::Signed
                                                         : Kind::Unsigned;
        // The optional flag keeps its default of false, so each key of a group folder is required.
        rules.push_back({key, kind});
    }
    return rules;
}

} // namespace

TEST(YVRecords, ShareRecords)
{
    checkRules<YVListMemberShare>(kMemberShare, kMemberShareRules);
    checkView<YVListMemberShare>(kMemberShare, kMemberShareRules);
    checkRules<YVListLinkShare>(kLinkShare, kLinkShareRules);
    checkView<YVListLinkShare>(kLinkShare, kLinkShareRules);

    // The four required keys alone: the view holds exactly those.
    const json minimal = {{"shareNo", 1}, {"ownership", "R"}, {"ownerId", "o"}, {"shareUserCount", 0}};
    // Optional keys that were not sent stay out of the view; they are not filled in with null or a
    // default.
    EXPECT_EQ(YVListMemberShare::decode(minimal)->dictionary(), minimal);
    const auto share = YVListMemberShare::decode(kMemberShare);
    EXPECT_EQ(share->shareNo(), 7u);
    EXPECT_EQ(share->ownership(), "R");
    // Comparing with an optional keeps an absent value apart from false.
    EXPECT_EQ(share->isRoot(), std::optional<bool>(true));
    // The flag has to remain a JSON boolean in the view and must not turn into a number.
    EXPECT_TRUE(YVListLinkShare::decode(kLinkShare)->dictionary()["isSecurity"].is_boolean());
}

// These records have no key table. The test takes single keys out of one entry instead and expects
// the list to fail with it.
TEST(YVRecords, SharedList)
{
    const json entry = {{"resourceKey", "K"},
                        {"resourceType", "folder"},
                        {"resourcePath", "/S"},
                        {"resourceNo", 1},
                        {"isProtected", false},
                        {"isNew", true},
                        {"isUpdated", false},
                        {"inviteDate", 10},
                        {"updateDate", 11},
                        {"childFolderCount", 0},
                        {"resourceLocation", -2},
                        {"memberShare",
                         {{"shareNo", 1},
                          {"ownership", "R"},
                          {"ownerId", "o"},
                          {"commentCount", 0},
                          {"ownerName", "Owner"},
                          {"isRoot", true}}}};
    // The list holds two entries while totalCount says 5: the count is taken as sent and is not
    // compared with the entries.
    const json list = {{"totalCount", 5}, {"list", json::array({entry, entry})}};
    const auto decoded = YVSharedList::decode(list);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->totalCount(), 5u);
    ASSERT_EQ(decoded->list().size(), 2u);
    EXPECT_EQ(decoded->list()[1].memberShare().ownerName(), "Owner");
    EXPECT_TRUE(YVSharedList::decode({{"totalCount", 0}, {"list", json::array()}}).ok());

    // One bad entry or share fails the whole list.
    for (const char* key : {"ownerName", "commentCount", "isRoot"}) {
        // commentCount and isRoot are optional in YVListMemberShare, but the share inside a shared
        // list requires both, together with ownerName. The first entry stays good throughout.
        json bad = list;
        bad["list"][1]["memberShare"].erase(key);
        EXPECT_FALSE(decodes<YVSharedList>(bad)) << key;
    }
    // The member share of a YVFileInfo may be null or missing; this one may be neither.
    for (const json& share : {json(nullptr), json("x")}) {
        json bad = list;
        bad["list"][1]["memberShare"] = share;
        EXPECT_FALSE(decodes<YVSharedList>(bad));
    }
    json missing = list;
    missing["list"][0].erase("memberShare");
    EXPECT_FALSE(decodes<YVSharedList>(missing));
}

TEST(YVRecords, FileInfo)
{
    checkRules<YVFileInfo>(kFileInfo, kFileInfoRules);
    checkView<YVFileInfo>(kFileInfo, kFileInfoRules);

    const auto info = YVFileInfo::decode(kFileInfo);
    EXPECT_EQ(info->resourceNo(), -3);
    EXPECT_EQ(info->updateDate(), -2000);
    EXPECT_EQ(info->downloadUrl(), std::optional<std::string>("https://dl.example/x"));
    EXPECT_EQ(info->memberShare()->ownership(), "W");
    const json view = info->dictionary();
    // This record names its parent parentKey; parentResourceKey belongs to the folder and
    // file-list records.
    EXPECT_FALSE(view.contains("parentResourceKey"));
    EXPECT_EQ(view["memberShare"], kFileInfo["memberShare"]);

    // A bad nested share fails the whole record; -1 in an unsigned share number too.
    for (const char* share : {"memberShare", "linkShare"}) {
        // A share may be absent or null, but once it is there it has to decode: a bad one is not
        // dropped to save the file record.
        json bad = kFileInfo;
        bad[share]["shareNo"] = -1;
        EXPECT_FALSE(decodes<YVFileInfo>(bad)) << share;
    }
    json noCount = kFileInfo;
    noCount["memberShare"].erase("shareUserCount");
    EXPECT_FALSE(decodes<YVFileInfo>(noCount));
    // The rule that 1 does not count as true also holds inside a nested record.
    json linkFlag = kFileInfo;
    linkFlag["linkShare"]["isSecurity"] = 1;
    EXPECT_FALSE(decodes<YVFileInfo>(linkFlag));
}

// The inner records are checked before the records that hold them, so the first failure reported
// lies closest to its cause.
TEST(YVRecords, FolderPage)
{
    checkRules<YVFolderMemberShare>(kFolderMemberShare, kFolderMemberShareRules);
    checkView<YVFolderMemberShare>(kFolderMemberShare, kFolderMemberShareRules);
    checkRules<YVLinkShareResult>(kLinkShareResult, kLinkShareResultRules);
    checkView<YVLinkShareResult>(kLinkShareResult, kLinkShareResultRules);
    checkRules<YVFolderInfo>(kFolderInfo, kFolderInfoRules);
    checkView<YVFolderInfo>(kFolderInfo, kFolderInfoRules);
    checkRules<YVFolderList>(folderList(), kFolderListRules);
    checkView<YVFolderList>(folderList(), kFolderListRules);

    // The folder view never holds "resourceSize", even when the server sends one.
    json withSize = kFolderInfo;
    // The key is passed over like an unknown one, although its name does not start with "unknown".
    withSize["resourceSize"] = 100;
    const json view = YVFolderInfo::decode(withSize)->dictionary();
    EXPECT_FALSE(view.contains("resourceSize"));
    EXPECT_TRUE(view.contains("parentResourceKey"));
    // An empty link share stays an empty object in the view; only an absent or null one
    // disappears.
    EXPECT_EQ(view["linkShare"], json::object());

    // A member share without "isRoot" fails the page; a null one is left out.
    json page = folderList();
    // A second folder is added and then damaged while the first stays valid, which shows that one
    // bad folder is enough to fail the page.
    page["folderList"].push_back(kFolderInfo);
    page["folderList"][1]["memberShare"].erase("isRoot");
    EXPECT_FALSE(decodes<YVFolderList>(page));
    // Null replaces the damaged share, and with that the same page decodes again.
    page["folderList"][1]["memberShare"] = nullptr;
    const auto decoded = YVFolderList::decode(page);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->folderList()->at(1).memberShare().has_value());

    // An empty list and a missing one stay different after decoding. The first is a list with no
    // folders; the second is no list at all, so a caller must check for it before reading.
    json empty = folderList();
    empty["folderList"] = json::array();
    EXPECT_TRUE(YVFolderList::decode(empty)->folderList()->empty());
    json none = folderList();
    none.erase("folderList");
    EXPECT_FALSE(YVFolderList::decode(none)->folderList().has_value());
    EXPECT_FALSE(YVFolderList::decode(none)->dictionary().contains("folderList"));
}

TEST(YVRecords, FileListPage)
{
    checkRules<YVFileListInfoResult>(kFileListEntry, kFileListEntryRules);
    checkView<YVFileListInfoResult>(kFileListEntry, kFileListEntryRules);
    checkRules<YVFileListResult>(fileListPage(), kFileListPageRules);
    checkView<YVFileListResult>(fileListPage(), kFileListPageRules);

    const json view = YVFileListInfoResult::decode(kFileListEntry)->dictionary();
    EXPECT_TRUE(view.contains("resourceSize"));
    EXPECT_TRUE(view.contains("resourceName"));
    EXPECT_FALSE(view.contains("memberShare"));

    // A file walk gets such a page after exactly 1000 files, so it has to decode and must not
    // count as an error.
    const auto empty = YVFileListResult::decode({{"count", 0}, {"storage", ""}, {"fileList", json::array()}});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->count(), 0);
    EXPECT_TRUE(empty->fileList().empty());
}

TEST(YVRecords, AccountRecords)
{
    checkRules<YVUserConfig>(kUserConfig, kUserConfigRules);
    checkView<YVUserConfig>(kUserConfig, kUserConfigRules);
    // The nested objects are taken out of the fixture and checked as records of their own, since
    // the outer table tests only that they are objects.
    checkRules<YVUserConfigShare>(kUserConfig["share"], {{"maxShareFolderCount", Kind::Signed},
                                                         {"maxShareUrlCount", Kind::Signed},
                                                         {"maxShareUserCount", Kind::Signed}});
    checkRules<YVUserConfigUse>(kUserConfig["serviceUse"], {{"mail", Kind::Boolean}});

    const auto config = YVUserConfig::decode(kUserConfig);
    EXPECT_EQ(config->share().maxShareUserCount(), 3);
    EXPECT_TRUE(config->serviceUse()->mail());
    // Decoding the view again gives the same record.
    EXPECT_EQ(YVUserConfig::decode(config->dictionary())->dictionary(), config->dictionary());

    // checkView takes away one optional key at a time; here all four are gone together.
    json sparse = kUserConfig;
    for (const char* key : {"yorviSkin", "startPage", "useExtGroupFileTransfer", "serviceUse"})
        sparse.erase(key);
    const json sparseView = YVUserConfig::decode(sparse)->dictionary();
    for (const char* key : {"yorviSkin", "startPage", "useExtGroupFileTransfer", "serviceUse"})
        EXPECT_FALSE(sparseView.contains(key)) << key;

    // The numbers are signed, so a fileMaxSize of -1 decodes; the record does not refuse it as out
    // of range.
    const json storage = {{"totalQuota", 100},
                          {"usedQuota", 40},
                          {"unusedQuota", 60},
                          {"fileMaxSize", -1},
                          {"waste", {{"cycle", 30}, {"size", 5}}}};
    checkRules<YVStorage>(storage, {{"totalQuota", Kind::Signed},
                                    {"usedQuota", Kind::Signed},
                                    {"unusedQuota", Kind::Signed},
                                    {"fileMaxSize", Kind::Signed},
                                    {"waste", Kind::Object}});
    checkRules<YVStorageWaste>(storage["waste"], {{"cycle", Kind::Signed}, {"size", Kind::Signed}});
    EXPECT_EQ(YVStorage::decode(storage)->waste().size(), 5);

    checkRules<YVFileFolderSize>(
        {{"totalSize", 1}, {"totalCount", 2}, {"totalFolderCount", 3}},
        {{"totalSize", Kind::Signed}, {"totalCount", Kind::Signed}, {"totalFolderCount", Kind::Signed}});
    checkRules<YVLoginDevice>({{"clientKey", "c"}, {"clientIp", "10.0.0.1"}, {"loginDate", 1000}},
                              {{"clientKey", Kind::Text}, {"clientIp", Kind::Text}, {"loginDate", Kind::Signed}});

    checkRules<YVGroupFolderListDetail>(groupFolder(), groupFolderRules());
    // These are 10 text keys, 12 unsigned numbers, 5 flags and the 2 day limits. A key dropped
    // from groupFolder() would vanish from the derived rules as well, and the fixed number shows
    // it.
    EXPECT_EQ(groupFolderRules().size(), 29u);
    const json groups = {{"totalCount", 1}, {"list", json::array({groupFolder()})}};
    checkRules<YVGroupFolderList>(groups, {{"totalCount", Kind::Unsigned}, {"list", Kind::List}});
}

TEST(YVRecords, SyncMoveAndCheckUpload)
{
    // resourceLocation may be negative in a synced folder, while syncNo and updateDate may not.
    const json folder = {{"syncNo", 1},      {"localPathKey", "L"}, {"resourceKey", "K"},
                         {"autoSync", true}, {"updateDate", 2},     {"resourceLocation", -1}};
    checkRules<YVSyncListDetail>(folder, {{"syncNo", Kind::Unsigned},
                                          {"localPathKey", Kind::Text},
                                          {"resourceKey", Kind::Text},
                                          {"autoSync", Kind::Boolean},
                                          {"updateDate", Kind::Unsigned},
                                          {"resourceLocation", Kind::Signed}});
    const json client = {{"clientHost", "h"},
                         {"clientIp", "1.2.3.4"},
                         {"clientKey", "ck"},
                         {"updateDate", 9},
                         {"list", json::array({folder})}};
    // Only the client's own updateDate is optional; the one of each folder in its list is
    // required.
    checkRules<YVSyncList>(client, {{"clientHost", Kind::Text},
                                    {"clientIp", Kind::Text},
                                    {"clientKey", Kind::Text},
                                    {"updateDate", Kind::Unsigned, kOptional},
                                    {"list", Kind::List}});
    // A client without folders is a valid record, not a failed one.
    json emptyList = client;
    emptyList["list"] = json::array();
    EXPECT_TRUE(YVSyncList::decode(emptyList)->list().empty());

    // Both numbers are signed in a move result, so the -5 decodes here although a folder record
    // would refuse it as its resourceNo.
    checkRules<YVFileMoveResult>(
        {{"resourceKey", "K"}, {"shareNo", 0}, {"resourceNo", -5}},
        {{"resourceKey", Kind::Text}, {"shareNo", Kind::Signed}, {"resourceNo", Kind::Signed}});

    const json check = {{"fileId", ""}, {"offset", 0}, {"uploadUrl", ""}, {"uploadPath", ""}, {"uploadQuery", ""}};
    checkRules<YVFileCheckUploadResult>(check, {{"fileId", Kind::Text},
                                                {"offset", Kind::Signed},
                                                {"uploadUrl", Kind::Text},
                                                {"uploadPath", Kind::Text},
                                                {"uploadQuery", Kind::Text}});
    // A drive envelope is not a check-upload answer: "fileId" must be at the top level.
    EXPECT_FALSE(decodes<YVFileCheckUploadResult>({{"code", "0"}, {"message", "success"}, {"result", check}}));
}

TEST(YVRecords, StorageServerRecords)
{
    // InjectionUploaded holds the text "true" and not a boolean. JSON keys are case-sensitive, so
    // its capital letter is part of the key.
    const json uploaded = {{"resourceCid", "c"}, {"InjectionUploaded", "true"}, {"accessKey", "a"},
                           {"streamLength", 5},  {"resourceSize", 5},           {"revision", 3},
                           {"unknownKey", 1}};
    checkRules<YVFileUploadResult>(uploaded, {{"resourceCid", Kind::Text},
                                              {"InjectionUploaded", Kind::Text},
                                              {"accessKey", Kind::Text},
                                              {"streamLength", Kind::Signed},
                                              {"resourceSize", Kind::Signed},
                                              {"revision", Kind::Signed, kOptional}});
    EXPECT_EQ(YVFileUploadResult::decode(uploaded)->revision(), 3);
    // The keys of the storage server use hyphens. The end offset in this example is inclusive: 0
    // to 9 gives 10 to write.
    const json part = {{"part-no", 1}, {"start-offset", 0}, {"end-offset", 9}, {"size-to-write", 10}};
    checkRules<YVFileSplitInfo>(part, {{"part-no", Kind::Signed},
                                       {"start-offset", Kind::Signed},
                                       {"end-offset", Kind::Signed},
                                       {"size-to-write", Kind::Signed}});
    const json started = {{"parallel-key", "k"}, {"part-info", json::array({part})}, {"part-count", 1}};
    checkRules<YVParallelInitResult>(
        started, {{"parallel-key", Kind::Text}, {"part-info", Kind::List}, {"part-count", Kind::Signed}});

    // The edge cases as a storage server may send them.
    json noParts = started;
    noParts["part-info"] = json::array();
    json partWithoutSize = part;
    partWithoutSize.erase("size-to-write");
    // The first part is complete and only the second lacks its size, so this case shows that the
    // good parts of an answer are not kept on their own.
    json oneBadPart = started;
    oneBadPart["part-info"] = json::array({part, partWithoutSize});
    // Digits in quotes are not converted to a number.
    json lengthAsText = uploaded;
    lengthAsText["streamLength"] = "5";
    json noCount = started;
    noCount.erase("part-count");
    // Bodies for different records share one table through the decoder pointer: each row names the
    // decodes instance for its own record.
    struct Case
    {
        const char* name;
        json body;
        bool (*decoder)(const json&);
        bool decoded;
    };
    const Case cases[] = {
        {"empty part information: a record without parts", noParts, decodes<YVParallelInitResult>, true},
        {"no part count", noCount, decodes<YVParallelInitResult>, false},
        {"a part without size-to-write fails the whole answer", oneBadPart, decodes<YVParallelInitResult>, false},
        {"a stream length as text", lengthAsText, decodes<YVFileUploadResult>, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.decoder(c.body), c.decoded) << c.name;
    // The table tells only that this body decodes; here the decoded record is also shown to have
    // no parts.
    EXPECT_TRUE(YVParallelInitResult::decode(noParts)->partInfo().empty());
}

// Integers are judged by their value and not by how the JSON writes them: a whole number in
// decimal form is accepted, a fraction is not, and the value must fit the 64-bit type of the
// field.
TEST(YVRecords, IntegerRange)
{
    struct Case
    {
        json value;
        bool asSigned;
        bool asUnsigned;
    };
    // 5.0 counts as 5, while 5.5 is refused. 9223372036854775807 is the largest signed value, and
    // one more fits only an unsigned field. 18446744073709551616 is one above the largest unsigned
    // value, so the parser can hold it only as a floating-point number; it and 1e300 are whole but
    // out of range. The smallest signed value is written as a subtraction because
    // 9223372036854775808 does not fit a signed literal.
    const Case cases[] = {
        {json(5.0), true, true},
        {json(-5.0), true, false},
        {json(5.5), false, false},
        {json(9223372036854775807LL), true, true},
        {json(9223372036854775808ULL), false, true},
        {json(18446744073709551615ULL), false, true},
        {json::parse("18446744073709551616"), false, false},
        {json(-9223372036854775807LL - 1), true, false},
        {json::parse("1e300"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Three records with a signed field take the same value, so the range rule is shown to
        // hold beyond a single record.
        EXPECT_EQ(decodes<YVFileMoveResult>({{"resourceKey", "K"}, {"shareNo", c.value}, {"resourceNo", 1}}),
                  c.asSigned);
        EXPECT_EQ(decodes<YVLoginDevice>({{"clientKey", "K"}, {"clientIp", ""}, {"loginDate", c.value}}), c.asSigned);
        EXPECT_EQ(decodes<YVStorageWaste>({{"cycle", c.value}, {"size", 0}}), c.asSigned);
        // resourceNo of a folder is the unsigned field of this test. The copy keeps the other keys
        // valid, so only this number decides whether the record decodes.
        json folder = kFolderInfo;
        folder["resourceNo"] = c.value;
        EXPECT_EQ(decodes<YVFolderInfo>(folder), c.asUnsigned);
    }
}

// An envelope wraps a payload with a code and a message. The type of the code is a template
// argument, and the JSON type has to match it.
TEST(YVRecords, Envelopes)
{
    using FileInfoEnvelope = YVNetworkModel<std::string, YVFileInfo>;
    const json ok = {{"code", "0"}, {"message", "success"}, {"result", kFileInfo}};
    const auto envelope = FileInfoEnvelope::decode(ok);
    ASSERT_TRUE(envelope.ok());
    EXPECT_EQ(envelope->result()->resourceKey(), "RK1");

    json noResult = ok;
    // A missing result and a null one both decode, but without a payload. A decoded envelope
    // therefore does not promise a result, and callers have to look before they use it.
    noResult.erase("result");
    EXPECT_FALSE(FileInfoEnvelope::decode(noResult)->result().has_value());
    noResult["result"] = nullptr;
    EXPECT_FALSE(FileInfoEnvelope::decode(noResult)->result().has_value());
    json noMessage = ok;
    // In contrast to the result, the message may not be left out.
    noMessage.erase("message");
    EXPECT_FALSE(FileInfoEnvelope::decode(noMessage).ok());
    json integerCode = ok;
    // The same body is refused where the code is text and accepted where it is an integer. The
    // extra parentheses in the second check keep the macro from splitting its argument at the
    // comma between the template arguments.
    integerCode["code"] = 0;
    EXPECT_FALSE(FileInfoEnvelope::decode(integerCode).ok());
    EXPECT_TRUE((YVNetworkModel<std::int64_t, YVFileInfo>::decode(integerCode).ok()));

    // One bad element fails the whole list payload.
    json devices = {{"code", "0"},
                    {"message", ""},
                    {"result",
                     {{{"clientKey", "a"}, {"clientIp", "1"}, {"loginDate", 1}},
                      {{"clientKey", "b"}, {"clientIp", "2"}, {"loginDate", 2}},
                      {{"clientKey", "c"}, {"clientIp", "3"}}}}};
    using DeviceEnvelope = YVNetworkModel<std::string, std::vector<YVLoginDevice>>;
    // The third device has no loginDate; the two complete ones before it do not save the list.
    const auto failed = DeviceEnvelope::decode(devices);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, YVDecodingErrorKeyNotFound);
    // The path counts from 0, so result[2] is the third device. It tells whoever reads the message
    // which element and which key broke the list.
    EXPECT_NE(failed.error().localizedDescription().find("result[2].loginDate"), std::string::npos);
    // Adding the one missing key is enough for all three devices to decode.
    devices["result"][2]["loginDate"] = 3;
    EXPECT_EQ(DeviceEnvelope::decode(devices)->result()->size(), 3u);

    // The base model carries no payload, so a code and a message are enough for it. The type of
    // its code is just as strict.
    EXPECT_TRUE(YVNetworkBaseModel<std::int64_t>::decode({{"code", 0}, {"message", "ok"}}).ok());
    EXPECT_FALSE(YVNetworkBaseModel<std::int64_t>::decode({{"code", "0"}, {"message", "ok"}}).ok());

    using Admin = YVNetworkModel_Admin<std::vector<YVLoginDevice>>;
    // This envelope has other key names, and its data is required where the result above is
    // optional. An empty list still counts as data.
    const json admin = {{"returnCode", "0000"}, {"returnMessage", "ok"}, {"data", json::array()}};
    EXPECT_TRUE(Admin::decode(admin).ok());
    json noData = admin;
    noData.erase("data");
    EXPECT_FALSE(Admin::decode(noData).ok());
    json numericCode = admin;
    // returnCode is text in this envelope, so a plain number 0 is refused.
    numericCode["returnCode"] = 0;
    EXPECT_FALSE(Admin::decode(numericCode).ok());
}
