/*
 * Checks that BadgePathTree turns path texts into node ids and back without loss, and that nodes
 * live just as long as they are needed. The tests call intern to get or make a node, setStatus to
 * hold it, and clearStatus followed by release to let it go. A node also stays while a held path
 * lies below it, so find can succeed for a parent that was never given a status.
 */
#include "app/finder/channel/BadgePathTree.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace std::string_literals;

// Any text is a path: cut at every '/', empty names included, it comes back byte for byte, and distinct texts
// never share a node.
TEST(BadgePathTreeTest, EveryTextComesBackUnchanged)
{
    // A text that is a parent of another must come before it: interning "//" also makes nodes for
    // "" and "/", and the check that a text is not yet found would then fail.
    const std::vector<std::string> texts = {
        "",
        "/",
        "//",
        "a",
        "a/",
        "/a",
        "/a/",
        "a//b",
        "/r/a/b/c",
        "/r/a/b/c/",
        "/r/caf\xC3\xA9",
        "/r/cafe\xCC\x81",
        "/r/line\nbreak",
        "/r/nul\0byte"s,
        "/r/\xFF\xFE not UTF-8",
        "/r/tab\tand \"quote\"\\",
        "///x///",
    };
    BadgePathTree tree;
    std::map<BadgePathTree::Id, std::string> byNode;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tree.find(text), BadgePathTree::kNone);
        const BadgePathTree::Id id = tree.intern(text);
        ASSERT_NE(id, BadgePathTree::kNone);
        EXPECT_EQ(tree.intern(text), id);
        EXPECT_EQ(tree.pathOf(id), text);
        // The status marks nodes interned as texts, so the visit at the end can tell them from
        // nodes such as "/r" that exist just as parents.
        tree.setStatus(id, 7);
        byNode[id] = text;
    }
    // Two texts sharing a node would overwrite each other in the map and leave it smaller than the
    // list.
    EXPECT_EQ(byNode.size(), texts.size());
    for (const auto& [id, text] : byNode)
        EXPECT_EQ(tree.find(text), id) << text;
    std::set<std::string> visited;
    tree.forEachNode([&](BadgePathTree::Id id, const std::string& path) {
        EXPECT_EQ(path, tree.pathOf(id));
        if (tree.hasStatus(id))
            visited.insert(path);
    });
    EXPECT_EQ(visited, std::set<std::string>(texts.begin(), texts.end()));
}

// Paths come and go in any order: after every step exactly the held paths and their parents have nodes,
// each found by its text with its status, while the table grows and freed nodes are used again.
TEST(BadgePathTreeTest, NodesComeAndGoInAnyOrder)
{
    std::vector<std::string> pool;
    for (const std::string first : {"/r", "/s", "x"})
        for (const std::string second : {"", "/a", "/b", "/a/b", "/b/a", "/a/a/a"})
            for (const std::string last : {"", "/1", "/2", "/é", "/"})
                pool.push_back(first + second + last);
    for (int i = 0; i < 300; ++i)
        pool.push_back("/many/d" + std::to_string(i % 7) + "/f" + std::to_string(i));
    BadgePathTree tree;
    std::map<std::string, std::uint16_t> held;
    // Lists the paths that must have nodes, by cutting each held path at every slash: "/r/a" gives
    // "", "/r" and "/r/a". At npos substr returns the whole path, and the loop ends.
    const auto prefixes = [&held] {
        std::set<std::string> all;
        for (const auto& [path, status] : held)
            for (std::size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
                all.insert(path.substr(0, slash));
                if (slash == std::string::npos)
                    break;
            }
        return all;
    };
    std::uint32_t seed = 4711;
    const auto next = [&seed](std::size_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::size_t>((seed >> 8) % bound);
    };
    for (int step = 0; step < 4000; ++step) {
        const std::string& path = pool[next(pool.size())];
        if (next(3) != 0) {
            const auto status = static_cast<std::uint16_t>(1 + next(100));
            tree.setStatus(tree.intern(path), status);
            held[path] = status;
        } else if (const BadgePathTree::Id id = tree.find(path); id != BadgePathTree::kNone) {
            // The node found may be a mere parent of a held path. It has no status to clear then,
            // and release must leave it in place.
            tree.clearStatus(id);
            tree.release(id);
            held.erase(path);
        }
        // A full check looks up the whole pool, so it runs on every 50th step and after the last
        // one.
        if (step % 50 != 0 && step != 3999)
            continue;
        const auto expected = prefixes();
        // The size also covers parents that are not in the pool, such as "/many", so a node left
        // behind is noticed even though no lookup below asks for it.
        ASSERT_EQ(tree.size(), expected.size()) << "step " << step;
        for (const std::string& each : pool) {
            const BadgePathTree::Id id = tree.find(each);
            ASSERT_EQ(id != BadgePathTree::kNone, expected.count(each) != 0) << "step " << step << " " << each;
            if (id == BadgePathTree::kNone)
                continue;
            ASSERT_EQ(tree.pathOf(id), each);
            const auto found = held.find(each);
            ASSERT_EQ(tree.hasStatus(id), found != held.end()) << each;
            if (found != held.end()) {
                ASSERT_EQ(tree.status(id), found->second) << each;
            }
        }
    }
    tree.clear();
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.find("/r/a"), BadgePathTree::kNone);
}

// A folder looked up last and then freed is forgotten: its node, given to the next folder made, does not answer
// for the old folder's paths.
TEST(BadgePathTreeTest, AFreedFolderIsForgotten)
{
    BadgePathTree tree;
    const BadgePathTree::Id old = tree.intern("/r/old/f");
    tree.setStatus(old, 1);
    // This lookup makes "/r/old" the folder looked up last, just before it is freed.
    EXPECT_EQ(tree.find("/r/old/f"), old);
    tree.clearStatus(old);
    tree.release(old);
    const BadgePathTree::Id made = tree.intern("/s/new/f");
    tree.setStatus(made, 2);
    // Both files are named "f" on purpose: if the freed folder were still remembered and its node
    // now served "/s/new", this lookup would find the new file.
    EXPECT_EQ(tree.find("/r/old/f"), BadgePathTree::kNone);
    EXPECT_EQ(tree.find("/s/new/f"), made);
    const BadgePathTree::Id again = tree.intern("/r/old/g");
    EXPECT_EQ(tree.pathOf(again), "/r/old/g");
    EXPECT_EQ(tree.pathOf(made), "/s/new/f");
    // "/r/old" has a node again, but its former child must not come back with it.
    EXPECT_EQ(tree.find("/r/old/f"), BadgePathTree::kNone);
}
