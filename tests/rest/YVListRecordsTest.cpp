// The change-list and file-list records: one table of answers and whether each decodes.

#include "app/rest/YVFileList.h"
#include "app/rest/YVUpdateList.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

using nlohmann::json;

namespace {

// `base` with the keys of `changes` set; a value "<absent>" removes the key.
json listRecordWith(json base, const json& changes)
{
    // `base` is a by-value copy, so each case edits its own entry. A key the base lacks is added,
    // which is how the optional shares get into a file entry.
    for (const auto& [key, value] : changes.items()) {
        // The type check has to come first: `get<std::string>()` throws on a value that is not a
        // string, such as the `nullptr`, -7 or `false` that some cases set.
        if (value.is_string() && value.get<std::string>() == "<absent>")
            base.erase(key);
        else
            base[key] = value;
    }
    return base;
}

// Builds an entry that decodes as it stands; with the default empty object nothing is changed. Its
// `shareNo` is -1, so the plain entry already covers a signed field with a negative value.
json changeEntry(const json& changes = json::object())
{
    return listRecordWith({{"resourceKey", "k1"},
                           {"ownerId", "o1"},
                           {"shareNo", -1},
                           {"resourceLocation", 2},
                           {"resourceNo", 7},
                           {"resourceName", "a.txt"},
                           {"updateDate", 1000},
                           {"createDate", 900}},
                          changes);
}

json fileEntry(const json& changes = json::object())
{
    return listRecordWith({{"resourceNo", 7},        {"resourceKey", "k1"},  {"resourcePath", "/a.txt"},
                           {"resourceType", "file"}, {"resourceSize", 5},    {"createDate", 1},
                           {"updateDate", 2},        {"accessDate", 3},      {"folderType", "N"},
                           {"resourceLocation", 0},  {"copyright", "N"},     {"updateUser", "u"},
                           {"childFolderCount", 0},  {"isProtected", false}, {"virus", "N"},
                           {"isThumbnail", false},   {"isUploaded", true},   {"isPasswordLocked", false},
                           {"isUrlLink", false},     {"isLocked", false}},
                          changes);
}

// The nested record for a file entry's `memberShare` key. It takes changes of its own so that a
// case can break the inner record while the entry around it stays complete.
json memberShare(const json& changes = json::object())
{
    return listRecordWith({{"shareNo", 1}, {"ownership", "Y"}, {"ownerId", "o1"}, {"shareUserCount", 2}}, changes);
}

} // namespace

TEST(YVListRecordsTest, ChangeAndFileListsDecodeByTheirRules)
{
    struct Case
    {
        const char* name;
        bool changeList; // else a file list
        json body;
        bool decodes;
    };
    // The entries as a vector: a braced list of one json would be an array to one compiler and a copy of the
    // element to another.
    const auto changes = [](std::vector<json> entries, std::int64_t count = 1) {
        // `count` does not follow the number of entries: `changes({}, 42)` announces 42 over an
        // empty list, and that has to decode.
        return json{{"count", count}, {"serverBaseTime", 5}, {"updateList", std::move(entries)}};
    };
    const auto files = [](std::vector<json> entries) {
        return json{{"resourceKey", "root"}, {"totalCount", 1}, {"resourceLocation", 0}, {"list", std::move(entries)}};
    };
    // Most refused rows differ from an accepted one in a single field, so a failure points at one
    // rule. The same value can be fine in one field and wrong in another: -1 passes as `shareNo`,
    // while -7 is refused as `resourceNo`. Likewise a change entry may lack its location but a
    // file entry may not. One bad entry refuses the whole list.
    const Case cases[] = {
        {"a full change entry", true, changes({changeEntry()}), true},
        {"change entry without location", true, changes({changeEntry({{"resourceLocation", "<absent>"}})}), true},
        {"change entry with a null location", true, changes({changeEntry({{"resourceLocation", nullptr}})}), true},
        {"change entry with a text location", true, changes({changeEntry({{"resourceLocation", "1"}})}), false},
        {"one entry without a name", true, changes({changeEntry(), changeEntry({{"resourceName", "<absent>"}})}),
         false},
        {"an empty list with any count", true, changes({}, 42), true},
        {"a negative unsigned number", true, changes({changeEntry({{"resourceNo", -7}})}), false},
        {"a fractional integer", true, changes({changeEntry({{"shareNo", 1.5}})}), false},
        {"no serverBaseTime", true, json{{"count", 0}, {"updateList", json::array()}}, false},
        {"a full file entry", false, files({fileEntry()}), true},
        {"updateUser null", false, files({fileEntry({{"updateUser", nullptr}})}), true},
        {"updateUser absent", false, files({fileEntry({{"updateUser", "<absent>"}})}), true},
        {"memberShare null, no linkShare", false, files({fileEntry({{"memberShare", nullptr}})}), true},
        {"with both shares", false,
         files({fileEntry({{"memberShare", memberShare()},
                           {"linkShare", {{"shareNo", 3}, {"linkType", "P"}, {"isSecurity", true}}}})}),
         true},
        {"memberShare without shareUserCount", false,
         files({fileEntry({{"memberShare", memberShare({{"shareUserCount", "<absent>"}})}})}), false},
        {"file entry without location", false, files({fileEntry({{"resourceLocation", "<absent>"}})}), false},
        {"isLocked as a number", false, files({fileEntry({{"isLocked", 0}})}), false},
        {"isLocked true", false, files({fileEntry({{"isLocked", true}})}), true},
        {"file list without its location", false,
         json{{"resourceKey", "root"}, {"totalCount", 0}, {"list", json::array()}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two decoders return different result types, so each is reduced to its `ok()` before
        // the comparison.
        const bool decoded = c.changeList ? YVUpdateList::decode(c.body).ok() : YVFileList::decode(c.body).ok();
        EXPECT_EQ(decoded, c.decodes);
    }

    // The table only shows that a body decodes; from here on the decoded values are read back. The
    // count stays 42 although the list is empty.
    const auto list = YVUpdateList::decode(changes({}, 42)).value();
    EXPECT_EQ(list.count(), 42);
    EXPECT_TRUE(list.updateList().empty());
    // A null location must come out as an empty optional, not as 0, which would be
    // indistinguishable from a real location number.
    const auto entry = YVUpdateList::decode(changes({changeEntry({{"resourceLocation", nullptr}})})).value();
    EXPECT_FALSE(entry.updateList().front().resourceLocation());
    EXPECT_EQ(entry.updateList().front().shareNo(), -1);

    const auto fileList =
        YVFileList::decode(files({fileEntry({{"updateUser", nullptr}, {"memberShare", memberShare()}})}));
    // This must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(fileList.ok());
    // A reference into the record held by `fileList`, so `fileList` has to outlive it.
    const auto& item = fileList->list().front();
    EXPECT_FALSE(item.updateUser());
    // Checked fatally because the share is dereferenced on the next line.
    ASSERT_TRUE(item.memberShare());
    EXPECT_EQ(item.memberShare()->shareUserCount(), 2u);
    EXPECT_FALSE(item.linkShare());
    EXPECT_EQ(item.resourceSize(), 5u);
}
