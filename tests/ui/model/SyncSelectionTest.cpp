// Turning checked trees into the selection the controller takes, and the containment of failed items.
#include "SyncTreeFixture.h"

#include "app/ui/model/YVCoreSyncUtil.h"
#include "app/ui/model/YVSyncSelection.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace yvsynctreetest;

// The "stored:" prefix on the key lets a test tell a record built from a configuration row from
// one built from the tree, whose keys begin with "key:".
YVLocalSyncInfo row(const std::string& path, bool folder = true, YVSyncTarget target = YVSyncTarget::Personal)
{
    YVLocalSyncInfo made;
    made.setServerPath(path);
    made.isDir = folder ? 1 : 0;
    made.syncInfoType = static_cast<std::int64_t>(target);
    made.resourceKey = "stored:" + path;
    return made;
}

// Builds an expected record that is compared as a whole. The location is fixed at 0, so a case
// that expects another one has to set it afterwards, and an omitted size means that the record
// carries none.
YVSelectedFolder folder(const std::string& path, const std::string& key, std::optional<std::int64_t> size = {},
                        bool isFolder = true, bool isVirtual = false)
{
    YVSelectedFolder made;
    made.fullPath = path;
    made.isFolder = isFolder;
    made.resourceKey = key;
    made.resourceLocation = 0;
    made.resourceSize = size;
    made.isVirtual = isVirtual;
    return made;
}

TEST(SyncSelection, CheckedItemsBecomeRecords)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> clicks;
        std::vector<YVSelectedFolder> expected;
    };
    // The path "" clicks the root. The location 42 given to the selection is expected on the
    // whole-drive record alone; the others keep the 0 from folder(). The 30 of the last case
    // includes f2.txt, which has 20 in the case before it.
    const std::vector<Case> cases = {
        {"checked My Drive is one root record", {""}, {[] {
             auto whole = folder("/My Drive.localized", "root");
             whole.resourceLocation = 42;
             return whole;
         }()}},
        {"a checked folder", {"c"}, {folder("/My Drive.localized/c", "key:/c")}},
        {"a checked file goes under its folder's files",
         {"a/<not in folder's files>/f2.txt"},
         {folder("/My Drive.localized/a/<not in folder's files>/f2.txt", "key:/a/f2.txt", 20, false)}},
        {"the virtual record carries its files' size",
         {"a/<not in folder's files>"},
         {folder("/My Drive.localized/a/<not in folder's files>", "key:/a/<not in folder's files>", 30, true, true)}},
    };
    for (const auto& testCase : cases) {
        // A new tree for each case, because clicks change its ticks and those of one case would
        // carry over into the next.
        auto tree = myDrive();
        for (const auto& click : testCase.clicks)
            tree->click(at(*tree, click));
        YVSyncSelection selection({}, 42);
        selection.scan(tree.get());
        EXPECT_EQ(selection.selectedFolders(), testCase.expected) << testCase.name;
    }
}

// Outside My Drive a checked root gives no record of its own. Its children become the records, so
// a single click on the root yields two entries here.
TEST(SyncSelection, OtherTabsListEachCheckedChildWithTheirShareId)
{
    using T = YVTreeRecordType;
    auto first = record(T::Folder, "One", "/One");
    first->shareLocalName = "One@s1.localized";
    // Set on the first child alone to show both outcomes: "sf-1" comes out as sharedFolderId,
    // while the second entry lacks that key altogether instead of holding an empty one.
    first->memberShareFolderId = "sf-1";
    auto second = record(T::Folder, "Two", "/Two");
    second->shareLocalName = "Two@s2.localized";
    YVSyncTree share(YVSyncTarget::Share,
                     YVSyncTree::makeRoot(YVSyncTarget::Share, list(std::move(first), std::move(second))));
    share.click(share.root());
    YVSyncSelection selection({}, 0);
    selection.scan(&share);
    const auto json = YVSyncSelection::toJson(selection.selectedFolders());
    // A wrong count has to stop the test here, since indexing past the end below would be
    // undefined.
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["fullPath"], "/Shared folder.localized/One@s1.localized");
    EXPECT_EQ(json[0]["sharedFolderId"], "sf-1");
    EXPECT_EQ(json[0]["syncType"], 1);
    EXPECT_EQ(json[1]["fullPath"], "/Shared folder.localized/Two@s2.localized");
    EXPECT_FALSE(json[1].contains("sharedFolderId"));
    EXPECT_FALSE(json[1].contains("resourceType"));
}

TEST(SyncSelection, NeverExpandedMixedFolderKeepsItsStoredRows)
{
    auto tree = myDrive();
    auto& b = at(*tree, "b");
    // Set by hand, as "b" has no loaded children that could make it Mixed. In this state the tree
    // cannot say what is on below "b", so the scan has to fall back on the stored rows.
    b.checkstatus = YVCheckStatus::Mixed;
    // Two of the four rows survive. "b/x" and the files entry lie below "b" and belong to
    // Personal; "bb" has no "/" after the "b", and "b/y" is dropped for its Group target although
    // its path fits.
    const std::vector<YVLocalSyncInfo> rows = {row("/My Drive.localized/b/x"),
                                               row("/My Drive.localized/b/<not in folder's files>"),
                                               row("/My Drive.localized/bb"), // only a prefix of b
                                               row("/My Drive.localized/b/y", true, YVSyncTarget::Group)};
    YVSyncSelection selection(rows, 0);
    selection.scan(tree.get());
    // The keys are those of the rows, and the size stays unset. row() sets no virtual flag, so the
    // true on the files entry has to be derived from its path.
    const std::vector<YVSelectedFolder> expected = {folder("/My Drive.localized/b/x", "stored:/My Drive.localized/b/x"),
                                                    folder("/My Drive.localized/b/<not in folder's files>",
                                                           "stored:/My Drive.localized/b/<not in folder's files>", {},
                                                           true, true)};
    EXPECT_EQ(selection.selectedFolders(), expected);
}

TEST(SyncSelection, TurnedOffFoldersAreTheUncheckedOnesTheConfigurationKnows)
{
    auto tree = myDrive();
    // With "a1" on, "a" is only partly checked and so appears in neither list below; its unchecked
    // children are listed one by one instead.
    tree->click(at(*tree, "a/a1"));
    YVSyncSelection selection(
        {row("/My Drive.localized/a/a2"), row("/My Drive.localized/a/<not in folder's files>/f1.txt", false)}, 0);
    selection.scan(tree.get());
    // Folders end in "/" and files do not. A file's path leaves out the files entry, so f1.txt
    // stands directly under "a". The order counts in the comparison: both files come before the
    // entry that holds them.
    const std::vector<std::string> unchecked = {
        "/My Drive.localized/a/a2/",    "/My Drive.localized/a/f1.txt",
        "/My Drive.localized/a/f2.txt", "/My Drive.localized/a/<not in folder's files>/",
        "/My Drive.localized/b/",       "/My Drive.localized/c/"};
    EXPECT_EQ(selection.deleteArr(), unchecked);
    // A file is matched through its folder's files entry; "c" touches no stored row.
    const std::vector<std::string> turnedOff = {"/My Drive.localized/a/a2/", "/My Drive.localized/a/f1.txt",
                                                "/My Drive.localized/a/<not in folder's files>/"};
    // Three of the six remain. "a2" has a row of its own, and the row for f1.txt accounts for both
    // that file and the files entry above it; f2.txt and "b" match no row.
    EXPECT_EQ(selection.deletedFolders(), turnedOff);
}

TEST(SyncSelection, AnItemInsideAnUncheckedFolderIsFoundOnAPathBoundary)
{
    const auto failed = [](const std::string& path, bool folder) {
        YVFailItemInfo item;
        item.setServerPath(path);
        item.isDir = folder ? 1 : 0;
        return std::vector<YVFailItemInfo>{item};
    };
    struct Case
    {
        std::string unchecked;
        std::vector<YVFailItemInfo> rows;
        bool found;
    };
    // "a/" begins "a/x.txt" and "a/deep/er" but not "ab/x.txt", where a "b" stands in place of the
    // slash. The folder "a" itself counts as inside, though its own path has no closing slash. The
    // files entry covers files directly in "a" and not those in "a/sub".
    const std::vector<Case> cases = {
        {"/My Drive.localized/a/", failed("/My Drive.localized/a/x.txt", false), true},
        {"/My Drive.localized/a/", failed("/My Drive.localized/a/deep/er", true), true},
        {"/My Drive.localized/a/", failed("/My Drive.localized/a", true), true},
        {"/My Drive.localized/a/", failed("/My Drive.localized/ab/x.txt", false), false},
        {"/My Drive.localized/a/<not in folder's files>/", failed("/My Drive.localized/a/x.txt", false), true},
        {"/My Drive.localized/a/<not in folder's files>/", failed("/My Drive.localized/a/sub/x.txt", false), false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(YVSyncSelection::findItem(testCase.unchecked, testCase.rows), testCase.found)
            << testCase.unchecked << " " << testCase.rows.front().serverPath();
    }
    EXPECT_EQ(
        YVSyncSelection::failedUnder(failed("/My Drive.localized/a/x.txt", false), {"/My Drive.localized/a/"}).size(),
        1u);
    // The filter has to keep to the same boundary, or a failure in "ab" would be reported for "a".
    EXPECT_TRUE(YVSyncSelection::failedUnder(failed("/My Drive.localized/ab/x.txt", false), {"/My Drive.localized/a/"})
                    .empty());
}

TEST(SyncSelection, StoredRowsBecomeTheStartingSelection)
{
    auto withoutKey = row("/Shared folder.localized/One", true, YVSyncTarget::Share);
    // An empty key must leave resourceKey out of the entry.
    withoutKey.resourceKey.clear();
    // The blank row in the middle must still give an entry, an empty object, so that the list
    // keeps one entry per row in the same order.
    const auto json = YVCoreSyncUtil::dictionaryListWithSyncInfoList(
        {row("/My Drive.localized/a/<not in folder's files>/f.txt", false), YVLocalSyncInfo{}, withoutKey});
    // The flags are written as numbers because a JSON true does not compare equal to 1. The order
    // of keys inside an object does not matter.
    const auto expected = nlohmann::json::parse(R"([
        {"fullPath": "/My Drive.localized/a/<not in folder's files>/f.txt", "isFolder": 0, "syncType": 0,
         "resourceKey": "stored:/My Drive.localized/a/<not in folder's files>/f.txt"},
        {},
        {"fullPath": "/Shared folder.localized/One", "isFolder": 1, "syncType": 1}])");
    EXPECT_EQ(json, expected);
}

} // namespace
