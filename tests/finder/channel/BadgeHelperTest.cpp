/*
 * Checks the badge a status maps to and the cache and folder tree BadgeHelper keeps for paths, by
 * comparing its answers with models worked out separately in the tests. The path tests each fill
 * their own BadgeHelper with setBadgeWith, which records a status for a path, and addNodeObject,
 * which files a path under a folder key. These are separate steps, so a path can have a status
 * without being a child, and can be filed under a key that is not its parent. The string table is
 * the one piece of state reached through static calls, and the test that installs it also
 * uninstalls it.
 */
#include "app/finder/channel/BadgeHelper.h"
#include "platform/core/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

TEST(BadgeHelperTest, IdentifierIconAndLabelOfEveryRegisteredStatus)
{
    struct BadgeCase
    {
        std::uint16_t status;
        const char* identifier;
        const char* icon;
        const char* labelKey;
    };
    // Row order matters: the statuses are collected in this order and compared as a vector with
    // registeredStatuses(). Combined statuses are sums of bits and have rows of their own, such as
    // 36 = 32 + 4 for "cloud_and_locked" and 132 = 128 + 4 for "cloud_and_link".
    const std::vector<BadgeCase> registered = {
        {0, "normal", "mac_none_128.png", ""},
        {4, "cloud", "cloud.icns", "IDS_HYBRID_ONLINE2"},
        {2, "synced", "downloaded.icns", "IDS_HYBRID_LOCAL"},
        {64, "syncing", "sync.icns", "IDS_SYNC_INPROGRESS"},
        {1, "storaged", "storaged.icns", "IDS_HYBRID_LOCAL2"},
        {16, "failed", "sync_failed.icns", "IDS_HYBRID_SYNCFAIL"},
        {32, "locked", "mac_lock_128.icns", ""},
        {36, "cloud_and_locked", "cloud_l.icns", "IDS_HYBRID_ONLINE_LOCK"},
        {96, "syncing_and_locked", "sync_l.icns", "IDS_SYNC_INPROGRESS"},
        {34, "synced_and_locked", "downloaded_l.icns", "IDS_HYBRID_LOCAL_LOCK"},
        {33, "storaged_and_locked", "storaged_l.icns", "IDS_HYBRID_LOCAL2_LOCK"},
        {48, "failed_and_locked", "sync_failed_l.icns", "IDS_HYBRID_SYNCFAIL"},
        {132, "cloud_and_link", "cloud_link.icns", "IDS_HYBRID_ONLINE_LINK"},
        {192, "syncing_and_link", "sync_link.icns", "IDS_SYNC_INPROGRESS"},
        {130, "synced_and_link", "downloaded_link.icns", "IDS_HYBRID_LOCAL_LINK"},
        {129, "storaged_and_link", "storaged_link.icns", "IDS_HYBRID_LOCAL2_LINK"},
        {144, "failed_and_link", "sync_failed_link.icns", "IDS_HYBRID_SYNCFAIL"},
        {256, "restricted", "mac_restricted.icns", "IDS_BLOCKED_FILE_TITLE"},
        {4096, "virus", "mac_restricted.icns", "IDS_MALWARE_FILE_TITLE"},
    };
    // Statuses that give an identifier but are not in the registered list. 258 = 256 + 2 and 4097
    // = 4096 + 1 still answer "restricted" and "virus", yet get the bare ".icns" and no label key,
    // so the identifier alone does not tell whether a status is registered.
    const std::vector<BadgeCase> others = {
        {128, "link", "link.icns", ""},
        {258, "restricted", ".icns", ""},
        {4097, "virus", ".icns", ""},
    };
    // With a text for just one key, labelWith can be seen both finding and missing: status 2 leads
    // to this key, status 4 to a key without a text, and status 0 to an empty key. The last two
    // both give an empty label.
    static const platform::LocalizedStrings::Table strings{{"IDS_HYBRID_LOCAL", "Available on this device"}};
    platform::LocalizedStrings::install(strings);
    std::vector<std::uint16_t> statuses;
    std::set<std::string> identifiers;
    for (const auto* table : {&registered, &others}) {
        for (const BadgeCase& row : *table) {
            SCOPED_TRACE(row.status);
            EXPECT_EQ(BadgeHelper::identifierWith(row.status), row.identifier);
            EXPECT_EQ(BadgeHelper::iconWith(row.status), row.icon);
            EXPECT_EQ(BadgeHelper::labelKeyWith(row.status), row.labelKey);
            // The other rows stay out of both collections, or the comparison with
            // registeredStatuses() would fail.
            if (table == &registered) {
                statuses.push_back(row.status);
                identifiers.insert(row.identifier);
            }
        }
    }
    EXPECT_EQ(statuses, BadgeHelper::registeredStatuses());
    // A set drops duplicates, so 19 entries from 19 rows means no two registered statuses share an
    // identifier. Icons may be shared, as 256 and 4096 do.
    EXPECT_EQ(identifiers.size(), 19u);
    EXPECT_EQ(BadgeHelper::labelWith(2), "Available on this device");
    EXPECT_EQ(BadgeHelper::labelWith(4), "");
    EXPECT_EQ(BadgeHelper::labelWith(0), "");
    platform::LocalizedStrings::uninstall(strings);
}

TEST(BadgeHelperTest, CacheAndNodeTree)
{
    BadgeHelper badges;
    badges.setBadgeWith("/r/a", 2);
    badges.setBadgeWith("/r/a/x", 64);
    badges.setBadgeWith("/r/a/x/y", 1);
    badges.setBadgeWith("/r/b", 4);
    badges.addNodeObject("/r/a", "/r");
    badges.addNodeObject("/r/b", "/r");
    badges.addNodeObject("/r/a/x", "/r/a");
    badges.addNodeObject("/r/a/x/y", "/r/a/x");
    // An empty path is not filed as a child: the snapshots below show no trace of it, and "/r"
    // could not vanish with "/r/b" if it were still there.
    badges.addNodeObject("", "/r");
    EXPECT_EQ(badges.identifierWithPath("/r/a/x"), "syncing");
    // A path that was never badged gives an empty identifier, which differs from "normal", the
    // identifier of status 0.
    EXPECT_EQ(badges.identifierWithPath("/nowhere"), "");

    // Removing "/r/a" clears its descendants from the cache and the tree, then leaves its parent's set.
    badges.removeNodeObjectForKey("/r/a");
    EXPECT_EQ(badges.cacheStatusInfo(), (std::map<std::string, std::uint16_t>{{"/r/b", 4}}));
    EXPECT_EQ(badges.nodeSnapshot(), (std::map<std::string, std::vector<std::string>>{{"/r", {"/r/b"}}}));
    // "/r/b" is the last child of "/r", so the key goes with it; a folder without children is not
    // kept as an empty entry.
    badges.removeNodeObjectForKey("/r/b");
    EXPECT_TRUE(badges.nodeSnapshot().empty());
    EXPECT_FALSE(badges.getNodesObjecForKey("/r"));
    badges.removeCacheList();
    EXPECT_TRUE(badges.cachePathList().empty());
}

// The paths below a folder, found by walking the folder's own subtrees name by name, are those a scan of the
// whole cache finds by the decomposed path's beginning: the same name in two spellings, a character that
// decomposes to ASCII, a sibling whose name begins like the folder's, empty names and trailing slashes.
TEST(BadgeHelperTest, PathsBelowAFolderAreThoseAScanOfTheWholeCacheFinds)
{
    // The decomposed form of the few non-ASCII names used here.
    const auto decomposed = [](std::string text) {
        const std::vector<std::pair<std::string, std::string>> forms = {
            {"caf\xC3\xA9", "cafe\xCC\x81"}, // é as one code point
            {"\xE2\x84\xAA", "K"},           // KELVIN SIGN
        };
        // The search resumes behind the replacement, so replaced text is not searched again. In
        // "/r/caf\xC3\xA9/f" the match at 3 becomes six bytes and the next search starts at 9.
        for (const auto& [from, to] : forms)
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        return text;
    };
    const std::vector<std::string> cached = {
        "/r",
        "/r/a",
        "/r/a/x",
        "/r/a/x/y",
        "/r/ab",
        "/r/ab/x",
        "/r/a/",
        "/r/a//z",
        "/r/caf\xC3\xA9/f",
        "/r/cafe\xCC\x81/g",
        "/r/caf\xC3\xA9",
        "/r/\xE2\x84\xAA/k",
        "/r/K/k2",
        "/s/a/x",
        "r/a/x",
        "/r/a/x/y/z",
        "/",
    };
    BadgeHelper badges;
    for (const auto& path : cached)
        badges.setBadgeWith(path, 2);
    // Only the cached name is decomposed here, because the folders below are already written in
    // decomposed form.
    const auto sameName = [&](const std::string& name, std::string_view folderName) {
        return decomposed(name) == folderName;
    };
    for (const std::string folder :
         {"/r/", "/r/a/", "/r/a/x/", "/r/cafe\xCC\x81/", "/r/K/", "/", "r/", "/r/a//", "/nowhere/", "/r/ab/"}) {
        SCOPED_TRACE(folder);
        // The scan is the reference result. The closing '/' in the folder keeps "/r/ab/x" out of
        // "/r/a/", and comparing vectors means the order of the paths must agree too.
        const auto scanned =
            badges.cachePathList([&](const std::string& path) { return decomposed(path).starts_with(folder); });
        EXPECT_EQ(badges.cachePathListBelow(folder, sameName), scanned);
    }
    // The entry "/r/a/" counts as below the folder because it begins with it, while "/r/a" does
    // not.
    EXPECT_EQ(badges.cachePathListBelow("/r/a/", sameName),
              (std::vector<std::string>{"/r/a/", "/r/a//z", "/r/a/x", "/r/a/x/y", "/r/a/x/y/z"}));
    // Results are ordered by the bytes as cached, not by the decomposed form: 'K' is 0x4B and
    // sorts before 0xE2, although "/r/K/k" would come before "/r/K/k2".
    EXPECT_EQ(badges.cachePathListBelow("/r/K/", sameName), (std::vector<std::string>{"/r/K/k2", "/r/\xE2\x84\xAA/k"}));
    EXPECT_TRUE(badges.cachePathListBelow("/r/a", sameName).empty()) << "a folder's path ends in '/'";
}

// The highest child status is kept as counts per folder; after any mix of changes it must equal a visit of the
// folder's children, also for children filed under a key that is not their own parent path.
TEST(BadgeHelperTest, HighestChildStatusFollowsEveryChangeOfStatusesAndChildren)
{
    BadgeHelper badges;
    const std::vector<std::string> folders = {"/r", "/r/a", "/r/b", "/r/a/x", "/r/c", "/elsewhere"};
    // Keys no child leads back to (but themselves): filing others there makes no cycle (the tree is walked
    // recursively).
    const std::vector<std::string> otherKeys = {"/r", "/r/c", "/elsewhere"};
    const std::vector<std::string> paths = {"/r/a", "/r/b", "/r/c", "/r/a/x", "/r/a/y", "/r/a/x/1", "/r/b/1", "/q/z"};
    // The last three carry ignored bits, so they must count by what remains: 96 as 64, 130 as 2
    // and 48 as 16.
    const std::vector<std::uint16_t> statuses = {1, 2, 4, 16, 64, 64 | 32, 2 | 128, 16 | 32};
    const std::uint16_t ignored = 32 | 128;
    // Recomputes the answer from the two public snapshots. Children without a cached status are
    // skipped, and a folder that is no key, or has no badged child, gives 0. The inverted mask is
    // cast back because ~ works on an int; for 160 it becomes 0xFF5F.
    const auto visited = [&](const std::string& folder) {
        const auto tree = badges.nodeSnapshot();
        const auto cache = badges.cacheStatusInfo();
        std::uint16_t highest = 0;
        if (const auto found = tree.find(folder); found != tree.end())
            for (const auto& child : found->second)
                if (const auto status = cache.find(child); status != cache.end())
                    highest = std::max<std::uint16_t>(highest, status->second & static_cast<std::uint16_t>(~ignored));
        return highest;
    };
    std::uint32_t seed = 12345;
    // A fixed seed makes each run repeat the same steps, so the step number in a failure can be
    // reproduced. The low eight bits are dropped because they repeat quickly in such a generator;
    // the lowest one merely alternates.
    const auto next = [&seed](std::size_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::size_t>((seed >> 8) % bound);
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string& path = paths[next(paths.size())];
        const std::string& folder = folders[next(folders.size())];
        switch (next(10)) {
        case 0:
        case 1:
        case 2:
            badges.setBadgeWith(path, statuses[next(statuses.size())]);
            break;
        case 3:
            badges.removeCacheObjectWithPath(path);
            break;
        case 4:
        case 5: {
            // Mostly under its own parent; now and then under another folder.
            const auto slash = path.find_last_of('/');
            const std::string& other = otherKeys[next(otherKeys.size())];
            // "/r/c" is in both lists, and filing it under itself would make a cycle, so it then
            // goes to its parent "/r". The parent is the text before the last slash: "/r/a/x"
            // gives "/r/a".
            badges.addNodeObject(path, next(4) == 0 && other != path ? other : path.substr(0, slash == 0 ? 1 : slash));
            break;
        }
        case 6:
            // Path and folder are drawn independently, so this often asks to remove a child the
            // folder does not have.
            badges.removeNodeChild(path, folder);
            break;
        case 7:
            if (next(4) == 0)
                badges.removeNodeObjectForKey(path);
            else
                badges.removeNodeKey(folder);
            break;
        case 8:
            if (const auto children = badges.getNodesObjecForKey(folder); children && next(3) == 0)
                badges.clearAllChildren(folder, *children);
            break;
        default:
            // Wiping the cache is kept rare, about once in 500 steps, so that statuses can build
            // up in between.
            if (next(50) == 0)
                badges.removeCacheList();
            break;
        }
        // Checking after each step stops the test at the first change that makes the counts
        // differ.
        for (const auto& each : folders)
            ASSERT_EQ(badges.highestChildStatus(each, ignored), visited(each)) << "step " << step << " folder " << each;
    }
}

// Paths with odd bytes keep their own statuses and children; a folder's subtree removed with its badged
// children leaves its siblings as they were and is filled again from nothing, and a path filed under a key
// that is not its parent comes and goes with that key only.
TEST(BadgeHelperTest, OddPathsAndARemovedSubtreeFilledAgain)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL, where a plain literal would end at "nul".
    // Entries 1 and 4 are used by index below, so their places matter.
    const std::vector<std::string> names = {
        "plain", "caf\xC3\xA9", "cafe\xCC\x81", "line\nbreak", "nul\0byte"s, "\xFF not UTF-8", "", "tab\t\"quote\"\\"};
    BadgeHelper badges;
    std::map<std::string, std::uint16_t> cache;
    std::map<std::string, std::set<std::string>> tree;
    // Sets keep the children sorted and unique, which is the form nodeSnapshot() is compared in.
    const auto snapshot = [&tree] {
        std::map<std::string, std::vector<std::string>> sorted;
        for (const auto& [key, children] : tree)
            sorted[key] = std::vector<std::string>(children.begin(), children.end());
        return sorted;
    };
    // The folder's children, then the folder under its parent.
    const auto fill = [&](const std::string& folder, std::uint16_t status) {
        for (const std::string& name : names) {
            // The empty name gives a path ending in a slash, such as "/r/sub/", which is a child
            // distinct from "/r/sub".
            const std::string path = folder + "/" + name;
            badges.setBadgeWith(path, status);
            badges.addNodeObject(path, folder);
            cache[path] = status;
            tree[folder].insert(path);
        }
        const std::string parent = folder.substr(0, folder.find_last_of('/'));
        badges.setBadgeWith(folder, status);
        badges.addNodeObject(folder, parent);
        cache[folder] = status;
        tree[parent].insert(folder);
    };
    const std::string accented = "/r/sub/" + names[1];
    fill("/r/sub", 2);
    // This folder is already a child of "/r/sub" with status 2. Filling it second raises it to 64;
    // in the opposite order the first fill would set it back to 2.
    fill(accented, 64);
    fill("/r/other", 1);
    badges.addNodeObject("/r/other/plain", "/elsewhere");
    tree["/elsewhere"] = {"/r/other/plain"};
    EXPECT_EQ(badges.cacheStatusInfo(), cache);
    EXPECT_EQ(badges.nodeSnapshot(), snapshot());
    for (const auto& [path, status] : cache)
        EXPECT_EQ(badges.statusForPath(path), status) << path;
    EXPECT_EQ(badges.highestChildStatus("/r/sub", 0), 64);
    // Only direct children count: "/r/sub" has 2 and "/r/other" has 1, and the 64 one level
    // further down does not reach "/r".
    EXPECT_EQ(badges.highestChildStatus("/r", 0), 2);
    EXPECT_TRUE(badges.hasNodeChild(accented, accented + "/" + names[4]));
    EXPECT_FALSE(badges.hasNodeChild("/r/sub", accented + "/" + names[4]));

    badges.removeNodeObjectForKey("/r/sub");
    // A plain prefix is enough for the model, as no sibling's name begins with "sub".
    std::erase_if(cache, [](const auto& entry) { return entry.first.starts_with("/r/sub"); });
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("/r/sub"); });
    tree["/r"] = {"/r/other"};
    EXPECT_EQ(badges.cacheStatusInfo(), cache);
    EXPECT_EQ(badges.nodeSnapshot(), snapshot());
    EXPECT_EQ(badges.statusForPath(accented + "/" + names[4]), 0);
    EXPECT_EQ(badges.highestChildStatus("/r", 0), 1);

    // The accented folder returns as a child without children of its own. The highest status must
    // now be 16; a count left from the first filling would still give 64.
    fill("/r/sub", 16);
    EXPECT_EQ(badges.cacheStatusInfo(), cache);
    EXPECT_EQ(badges.nodeSnapshot(), snapshot());
    EXPECT_EQ(badges.highestChildStatus("/r/sub", 0), 16);
    EXPECT_EQ(badges.highestChildStatus("/r", 0), 16);

    // Dropping the key removes one filing only: the path keeps its status and stays a child of
    // "/r/other".
    badges.removeNodeKey("/elsewhere");
    tree.erase("/elsewhere");
    EXPECT_EQ(badges.nodeSnapshot(), snapshot());
    EXPECT_EQ(badges.statusForPath("/r/other/plain"), 1);
}
