// The selective-sync tree's check rules, level hand-over and local paths on a small fixture tree.
#include "SyncTreeFixture.h"

#include "app/ui/model/YVSyncTree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace yvsynctreetest;

// These tests drive a selective-sync tree through clicks, loaded levels and path lookups, and
// compare records found by their names below the root. Clicks and loaded levels change the tree
// they work on, so a scenario that needs untouched state builds a new one with myDrive(). States
// are compared as "check/count": 1 is on, 0 off and -1 mixed, followed by the number of children
// that are fully on. "-1/2" is thus a mixed folder with two checked children.
std::string stateOf(const TreeRecord& record)
{
    return std::to_string(static_cast<int>(record.checkstatus)) + "/" + std::to_string(record.checkedChildrenNum);
}

TEST(SyncTree, ClicksSpreadDownAndCountUp)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> clicks; // "" is the root
        // Keys are name paths as at() takes them. A mixed child does not add to its parent's
        // count: ticking only a/a1 gives "a" -1/1, but the root -1/0.
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"tick a subfolder", {"a/a1"}, {{"a/a1", "1/0"}, {"a", "-1/1"}, {"", "-1/0"}}},
        {"last child completes its parent",
         {"a/a1", "a/a2", "a/<not in folder's files>"},
         {{"a", "1/3"}, {"a/<not in folder's files>/f2.txt", "1/0"}, {"", "-1/1"}}},
        {"last top folder completes the root", {"a", "b", "c"}, {{"", "1/3"}, {"a/a2", "1/0"}}},
        {"untick below a checked root", {"", "a/a1"}, {{"", "-1/2"}, {"a", "-1/2"}, {"a/a2", "1/0"}, {"a/a1", "0/0"}}},
        {"mixed cycles to on",
         {"a/a1", "a"},
         {{"a", "1/3"}, {"a/<not in folder's files>/f1.txt", "1/0"}, {"", "-1/1"}}},
        {"checked cycles to off", {"a", "a"}, {{"a", "0/0"}, {"a/a1", "0/0"}, {"", "0/0"}}},
        {"mixed to unchecked keeps the root's count", {"c", "a/a1", "a/a1"}, {{"a", "0/0"}, {"", "-1/1"}}},
        {"the fixed count lets the root complete", {"c", "a/a1", "a/a1", "b", "a"}, {{"", "1/3"}}},
        {"another mixed child keeps the parent mixed",
         {"a/a1", "a/<not in folder's files>/f1.txt", "a/a1"},
         {{"a", "-1/0"}, {"a/<not in folder's files>", "-1/1"}}},
    };
    for (const auto& testCase : cases) {
        // Each case needs its own tree, because clicks build on one another: c, then a/a1 twice,
        // leaves the root at -1/1 for c alone, and only then do b and a bring it to 1/3.
        auto tree = myDrive();
        for (const auto& click : testCase.clicks)
            tree->click(at(*tree, click));
        for (const auto& [names, expected] : testCase.expected)
            EXPECT_EQ(stateOf(at(*tree, names)), expected) << testCase.name << ": " << names;
    }
}

TEST(SyncTree, ALoadedLevelTakesItsParentsState)
{
    using T = YVTreeRecordType;
    // Builds a new level per call, since the records are held by unique_ptr and are handed over to
    // the tree. The listing is mixed on purpose: b1 and x.txt arrive checked, b2 does not, so a
    // state taken over from the listing would show.
    const auto levelOfB = [] {
        auto files = loaded(record(T::Virtual, "<not in folder's files>", "/b/<not in folder's files>"),
                            list(record(T::File, "x.txt", "/b/x.txt", YVCheckStatus::On)));
        return list(record(T::Folder, "b1", "/b/b1", YVCheckStatus::On), record(T::Folder, "b2", "/b/b2"),
                    std::move(files));
    };
    // Parent at 0: a listing that reports checked children is shown unchecked.
    auto tree = myDrive();
    auto* b = tree->applyLevel("/My Drive.localized/b", levelOfB());
    ASSERT_EQ(b, &at(*tree, "b"));
    EXPECT_EQ(stateOf(*b), "0/0");
    // The fixture's preset count and the level's three records (b1, b2 and the virtual one) agree
    // here.
    EXPECT_EQ(b->childFolderCount, 3);
    EXPECT_EQ(stateOf(at(*tree, "b/b1")), "0/0");
    EXPECT_EQ(stateOf(at(*tree, "b/<not in folder's files>/x.txt")), "0/0");

    // Parent at 1: every child comes checked, the virtual record's files too.
    tree = myDrive();
    // Ticked before its level exists, b has no children to spread to; the state has to reach them
    // when the level arrives.
    tree->click(at(*tree, "b"));
    // b must be assigned again: the earlier pointer went into the tree that was just replaced.
    b = tree->applyLevel("/My Drive.localized/b", levelOfB());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stateOf(*b), "1/3");
    EXPECT_EQ(stateOf(at(*tree, "b/b2")), "1/0");
    EXPECT_EQ(at(*tree, "b/<not in folder's files>/x.txt").checkstatus, YVCheckStatus::On);

    // A folder that is no longer there drops its level.
    EXPECT_EQ(tree->applyLevel("/My Drive.localized/gone", levelOfB()), nullptr);
}

TEST(SyncTree, LocalPathsAndLookupsByPath)
{
    auto tree = myDrive();
    EXPECT_EQ(tree->fullPathOfNode(at(*tree, "a/a1")), "/My Drive.localized/a/a1");
    EXPECT_EQ(tree->fullPathOfNode(at(*tree, "a/<not in folder's files>")),
              "/My Drive.localized/a/<not in folder's files>");
    // The virtual record has a path of its own, but its files drop that segment, because on disk
    // they lie directly in "a".
    EXPECT_EQ(tree->fullPathOfNode(at(*tree, "a/<not in folder's files>/f1.txt")), "/My Drive.localized/a/f1.txt");
    EXPECT_EQ(tree->findNodeByPath("/My Drive.localized/a/a2"), &at(*tree, "a/a2"));
    EXPECT_EQ(tree->findNodeByPath("/My Drive.localized/A/A2"), &at(*tree, "a/a2")) << "names compare without case";
    // The bare "/" names no node for findNodeByPath, while currentNode answers it with the root.
    EXPECT_EQ(tree->findNodeByPath("/"), nullptr);
    EXPECT_EQ(tree->currentNode("/"), &tree->root());
    EXPECT_EQ(tree->findNodeByPath("/My Drive.localized/a/zz"), nullptr);
    EXPECT_EQ(YVSyncTree::parentName(at(*tree, "a/<not in folder's files>")), "a");

    // Shared folders carry their share's local name; deeper items keep the name with the share key.
    using T = YVTreeRecordType;
    auto shared = record(T::Folder, "Team", "/Team");
    shared->shareLocalName = "Team@k7.localized";
    shared->shareKey = "k7";
    auto inner = record(T::Folder, "docs", "/Team/docs");
    // The inner folder carries the same share name as its parent, yet its own path segment must
    // stay "docs".
    inner->shareLocalName = "Team@k7.localized";
    inner->shareKey = "k7";
    YVSyncTree share(
        YVSyncTarget::Share,
        YVSyncTree::makeRoot(YVSyncTarget::Share, list(loaded(std::move(shared), list(std::move(inner))))));
    auto& team = *share.root().children.front();
    EXPECT_EQ(share.fullPathOfNode(team), "/Shared folder.localized/Team@k7.localized");
    EXPECT_EQ(share.fullPathOfNode(*team.children.front()), "/Shared folder.localized/Team@k7.localized/docs");
}

TEST(SyncTree, ExpandabilityByTab)
{
    using T = YVTreeRecordType;
    // Expandability is asked of free-standing records, so the tree needs no root, only its target.
    YVSyncTree personal(YVSyncTarget::Personal, nullptr);
    EXPECT_TRUE(personal.isExpandable(*record(T::Folder, "a", "/a")));
    EXPECT_FALSE(personal.isExpandable(*record(T::Folder, "a1", "/a/a1")));
    EXPECT_FALSE(personal.isExpandable(*record(T::Virtual, "<not in folder's files>", "/a/<not in folder's files>")));
    auto withSubfolders = record(T::Folder, "a1", "/a/a1");
    withSubfolders->childFolderCount = 1;
    EXPECT_TRUE(personal.isExpandable(*withSubfolders));

    YVSyncTree group(YVSyncTarget::Group, nullptr);
    auto groupRoot = record(T::Folder, "Sales", "");
    groupRoot->resourcePath.reset();
    groupRoot->groupFolderName = "Sales";
    EXPECT_TRUE(group.isExpandable(*groupRoot));
    auto hidden = record(T::Folder, "x", "/Sales/x");
    EXPECT_FALSE(group.isExpandable(*hidden));
    // Only this flag changes between the two checks, so it alone makes the folder expandable.
    hidden->subFolderNoPermission = true;
    EXPECT_TRUE(group.isExpandable(*hidden));

    YVSyncTree drives(YVSyncTarget::Public, nullptr);
    EXPECT_TRUE(drives.isExpandable(*record(T::Folder, "Drive", "")));
}

} // namespace
