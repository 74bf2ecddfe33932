/*
 * Drives a helper with badges, roots, menus and renames and compares what reaches the module, what
 * the cache keeps and which file-icon broadcasts go out. A step passes through the helper and a
 * service connector to the recording end, and the fixture waits for the helper to fall idle before
 * the next one. A badge below a root usually gives two rows, one for the path and one for the
 * folder above it, whose status is lifted from its children. The cache may hold more bits than a
 * row shows.
 */
#include "FinderChannelTestSupport.h"
#include "app/finder/channel/BadgeHelper.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/YVFinderHelper.h"
#include "platform/channel/BroadcastObserver.h"
#include "platform/channel/BroadcastPoster.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

using namespace std::chrono_literals;

namespace {

using yvtest::withRoot;

// One helper with its own cache, the module's recording end, and the file-icon broadcasts it posts.
class FinderHelperFixture
{
public:
    // Without `module` nobody listens on the module's port.
    explicit FinderHelperFixture(bool module = true) : root_((environment_.runtime() / "sync").string())
    {
        std::filesystem::create_directories(root_);
        if (module)
            extension_.connect();
        auto observer = platform::BroadcastObserver::observe(
            finder_channel::kFileIconNotification, [this](const std::string&, const std::optional<std::string>& path) {
                std::lock_guard lock(iconsMutex_);
                icons_.push_back(path.value_or("(none)"));
            });
        EXPECT_TRUE(observer);
        iconObserver_ = std::move(observer.value());
        helper_ = YVFinderHelper::create({&service_, &badges_, {}});
        settle();
        // Whatever creating the helper sent is dropped, so the rows of a test begin with its own
        // first step.
        extension_.clear();
    }

    const std::string& root() const { return root_; }
    BadgeHelper& badges() { return badges_; }
    YVFinderHelper& helper() { return *helper_; }

    void send(std::int32_t id, const std::string& text)
    {
        helper_->sendMessage(withRoot(text, root_), id);
        settle();
    }
    void badge(const std::string& path, nlohmann::json status)
    {
        send(0,
             nlohmann::json{{"YVFinderSyncPathKey", withRoot(path, root_)}, {"YVFinderSyncStatusKey", status}}.dump());
    }
    void roots() { send(2, "{R}"); }
    void rename(const std::string& from, const std::string& to)
    {
        helper_->migrateDataAfterRenameFolder(withRoot(from, root_), withRoot(to, root_));
        settle();
    }
    void settle() { ASSERT_TRUE(helper_->waitUntilIdle(10s)); }

    std::vector<std::string> sent() const { return extension_.rows(); }
    std::vector<std::string> expected(std::vector<std::string> rows) const
    {
        for (std::string& row : rows)
            row = withRoot(row, root_);
        return rows;
    }
    std::map<std::string, std::uint16_t> expectedCache(const std::map<std::string, std::uint16_t>& cache) const
    {
        std::map<std::string, std::uint16_t> result;
        for (const auto& [path, status] : cache)
            result[withRoot(path, root_)] = status;
        return result;
    }
    std::vector<std::string> icons()
    {
        // The condition of the wait below never holds, so it runs its full 50 ms; only then can an
        // empty list count as no broadcast.
        platform::BroadcastPoster::waitUntilDelivered(5s);
        // Delivery to the observer's thread follows the send; give it its moment.
        yvtest::waitFor([&] { return false; }, 50ms);
        std::lock_guard lock(iconsMutex_);
        return icons_;
    }
    void forgetSent() { extension_.clear(); }

private:
    yvtest::ChannelTestEnvironment environment_;
    std::string root_;
    yvtest::RecordingExtension extension_;
    FinderConnector service_{FinderConnector::Role::Service};
    BadgeHelper badges_;
    std::mutex iconsMutex_;
    std::vector<std::string> icons_;
    // After what its handler fills, so it stops first.
    std::unique_ptr<platform::BroadcastObserver> iconObserver_;
    // Declared last and so destroyed first, while the service_ and badges_ it was given pointers
    // to still exist.
    std::shared_ptr<YVFinderHelper> helper_;
};

struct MergeCase
{
    const char* label;
    std::function<void(FinderHelperFixture&)> steps;
    std::vector<std::string> sent;
    std::map<std::string, std::uint16_t> cache;
    std::optional<std::vector<std::string>> icons; // none: not compared
    bool module = true;                            // a module listens
};

} // namespace

TEST(FinderHelperMergeTest, MergesReducesAndLiftsInOrder)
{
    const std::vector<MergeCase> cases = {
        {"failed, then syncing, then synced",
         [](FinderHelperFixture& f) {
             // 64 replaces the failed 16, so the 2 that follows finds nothing to keep and the
             // cache ends at 2 for the file and its folder.
             f.roots();
             f.badge("{R}/f", 16);
             f.badge("{R}/f", 64);
             f.badge("{R}/f", 2);
         },
         {"2 {R}", "0 {R}/f 16", "0 {R} 16", "0 {R}/f 64", "0 {R} 64", "0 {R}/f 2", "0 {R} 2"},
         {{"{R}", 2}, {"{R}/f", 2}},
         std::vector<std::string>{}},
        {"failed, then synced without syncing: stays failed",
         [](FinderHelperFixture& f) {
             // Without a 64 in between, 2 is added to 16: the cache holds 16 | 2 = 18, and the row
             // sent is reduced to 16 for the file and for the root.
             f.roots();
             f.badge("{R}/f", 16);
             f.badge("{R}/f", 2);
         },
         {"2 {R}", "0 {R}/f 16", "0 {R} 16", "0 {R}/f 16", "0 {R} 16"},
         {{"{R}", 18}, {"{R}/f", 18}},
         std::vector<std::string>{}},
        {"locked and linked statuses reduce to one state bit",
         [](FinderHelperFixture& f) {
             // 4096 | 4 is cached as 4100 but sent as 4, while a bare 4096 goes out as it is and 2
             // | 32 goes out as 34. The root's own 34 gives way to what its children yield, 4100.
             f.roots();
             f.badge("{R}", 2 | 32);
             f.badge("{R}/v", 4096 | 4);
             f.badge("{R}/w", 4096);
         },
         {"2 {R}", "0 {R} 34", "0 {R}/v 4", "0 {R} 4", "0 {R}/w 4096", "0 {R} 4"},
         {{"{R}", 4100}, {"{R}/v", 4100}, {"{R}/w", 4096}},
         std::vector<std::string>{}},
        {"status 0 for / clears the roots and nothing else",
         [](FinderHelperFixture& f) { f.badge("/", 0); },
         {"2 "},
         {},
         std::vector<std::string>{}},
        {"a root's update is never lifted; exactly 32 or 128 touches no tree",
         [](FinderHelperFixture& f) {
             // The root's 2 gives one row because nothing above a root is lifted. 32 and 128 reach
             // the cache and the module, but no "0 {R}" row follows them and the root stays at 2.
             f.roots();
             f.badge("{R}", 2);
             f.badge("{R}/l", 32);
             f.badge("{R}/k", 128);
         },
         {"2 {R}", "0 {R} 2", "0 {R}/l 32", "0 {R}/k 128"},
         {{"{R}", 2}, {"{R}/l", 32}, {"{R}/k", 128}},
         std::vector<std::string>{}},
        {"a folder whose last known child is cleared asks for its own status",
         [](FinderHelperFixture& f) {
             // The lift stops at {R}/d, which had no badge of its own: {R} gets no row and no
             // cache entry. After the 0 no new row for {R}/d is sent; its cached 2 stays, and the
             // request shows up as broadcasts for {R} and then {R}/d.
             f.roots();
             f.badge("{R}/d/f", 2);
             f.badge("{R}/d/f", 0);
         },
         {"2 {R}", "0 {R}/d/f 2", "0 {R}/d 2", "0 {R}/d/f 0"},
         {{"{R}/d", 2}, {"{R}/d/f", 0}},
         std::vector<std::string>{"{R}", "{R}/d"}},
        {"with no module, a folder that would ask for its own status drops its entry instead",
         [](FinderHelperFixture& f) {
             f.roots();
             f.badge("{R}/d/f", 2);
             f.badge("{R}/d/f", 0);
         },
         {},
         {{"{R}/d/f", 0}},
         std::vector<std::string>{},
         false},
        {"a badge update that is no object with a path is ignored",
         [](FinderHelperFixture& f) {
             f.roots();
             f.send(0, "[1]");
             f.send(0, R"({"YVFinderSyncPathKey": 5})");
             f.send(0, "not json");
             f.send(7, "any");
             f.send(-1, "any");
         },
         {"2 {R}"},
         {},
         std::vector<std::string>{}},
        {"restart before any root sends nothing",
         [](FinderHelperFixture& f) {
             f.badge("/elsewhere/x", 2);
             f.forgetSent();
             f.helper().extensionRestarted();
             f.settle();
         },
         {},
         {{"/elsewhere/x", 2}},
         std::vector<std::string>{}},
        {"restart sends the roots, then the whole cache with full statuses",
         [](FinderHelperFixture& f) {
             // The live rows showed 16 for both paths, but the list under id 10 carries the cached
             // 18, so a restarted module gets both bits.
             f.roots();
             f.badge("{R}/f", 16);
             f.badge("{R}/f", 2);
             f.forgetSent();
             f.helper().extensionRestarted();
             f.settle();
         },
         {"2 {R}", R"(10 {"{R}":18,"{R}/f":18})"},
         {{"{R}", 18}, {"{R}/f", 18}},
         std::vector<std::string>{}},
        {"status 0 for a folder clears what is cached below it, composed names too, and nothing beside it",
         [](FinderHelperFixture& f) {
             // The children are badged as b, é, a but cleared in path order a, b, é, after the
             // folder itself. {R}/dx only shares leading letters with {R}/d, and {R}/e/d/a only
             // has a similar tail, so both keep their 2. The last row is {R}, lifted again.
             f.roots();
             f.badge("{R}/d/b", 2);
             f.badge("{R}/d/\xc3\xa9", 2);
             f.badge("{R}/d/a", 4);
             f.badge("{R}/dx", 2);
             f.badge("{R}/e/d/a", 2);
             f.forgetSent();
             f.badge("{R}/d", 0);
         },
         {"0 {R}/d 0", "0 {R}/d/a 0", "0 {R}/d/b 0", "0 {R}/d/\xc3\xa9 0", "0 {R} 2"},
         {{"{R}", 2}, {"{R}/d/\xc3\xa9", 0}, {"{R}/dx", 2}, {"{R}/e/d", 2}, {"{R}/e/d/a", 2}},
         std::nullopt},
        {"clear sends 0 for every path of the roots, then no roots, and empties the cache",
         [](FinderHelperFixture& f) {
             // {R}x is a sibling whose name begins with the root's text: it gets no 0 row, since
             // it lies in no root, yet its cache entry goes with the rest.
             f.roots();
             f.badge("{R}/a", 2);
             f.badge("{R}x", 2);
             f.forgetSent();
             f.send(11, "clear sync status");
         },
         {"0 {R} 0", "0 {R}/a 0", "2 "},
         {},
         std::nullopt},
        {"with no module, clear empties the cache and sends nothing",
         [](FinderHelperFixture& f) {
             f.roots();
             f.badge("{R}/d/a", 2);
             f.badge("{R}x", 2);
             f.send(11, "clear sync status");
         },
         {},
         {},
         std::nullopt,
         false},
    };
    for (const MergeCase& row : cases) {
        SCOPED_TRACE(row.label);
        FinderHelperFixture fixture(row.module);
        row.steps(fixture);
        EXPECT_EQ(fixture.sent(), fixture.expected(row.sent));
        EXPECT_EQ(fixture.badges().cacheStatusInfo(), fixture.expectedCache(row.cache));
        if (row.icons) {
            EXPECT_EQ(fixture.icons(), fixture.expected(*row.icons));
        }
    }
}

// The item is added only when the description names a single path, that path is a folder that can
// be freed, and no item with action 1 is there already. Everything else in a forwarded description
// must come through unchanged.
TEST(FinderHelperMergeTest, MenuDescriptionGainsTheKeepOnlineItemForOneFolderThatCanBeFreed)
{
    FinderHelperFixture fixture;
    const std::string root = fixture.root();
    std::filesystem::create_directories(root + "/d");
    yvtest::writeFile(root + "/file", "x");
    fixture.roots();
    fixture.badge("{R}/d/f", 2);
    fixture.forgetSent();

    auto description = [](const std::vector<std::string>& paths, int action) {
        // The paths are dumped to a JSON text first, so kFinderPathKey holds a string such as
        // ["/x/d"] inside the outer object. The extra braces make the item list an array with one
        // object, which push_back below relies on.
        return nlohmann::json{
            {"kFinderPathKey", nlohmann::json(paths).dump()},
            {"kFinderMenuItemInfoKey", {{{"kFinderMenuItemNameKey", "Share"}, {"kFinderMenuItemActionKey", action}}}}}
            .dump();
    };
    const nlohmann::json keepOnline = {
        {"kFinderMenuItemActionKey", 1}, {"kFinderMenuItemNameKey", "fill free"}, {"kFinderMenuItemCurrentStatus", 2}};
    struct MenuCase
    {
        const char* label;
        std::string text;
        bool sent;
        bool added;
    };
    const std::vector<MenuCase> cases = {
        {"one folder that can be freed", description({root + "/d"}, 16), true, true},
        {"two paths", description({root + "/d", root + "/file"}, 16), true, false},
        {"a file", description({root + "/file"}, 16), true, false},
        {"with an action-1 item", description({root + "/d"}, 1), true, false},
        {"a folder nothing of which is on disk", description({root + "/nothing"}, 16), true, false},
        {"not an object", "[]", false, false},
    };
    for (const MenuCase& row : cases) {
        SCOPED_TRACE(row.label);
        // All rows share one fixture, so the previous description has to go before the count of
        // one can hold.
        fixture.forgetSent();
        fixture.send(6, row.text);
        const auto rows = fixture.sent();
        ASSERT_EQ(rows.size(), row.sent ? 1u : 0u);
        if (!row.sent)
            continue;
        nlohmann::json expected = nlohmann::json::parse(row.text);
        if (row.added)
            expected["kFinderMenuItemInfoKey"].push_back(keepOnline);
        EXPECT_EQ(rows[0], "6 " + expected.dump());
    }
}

TEST(FinderHelperMergeTest, RootsWithoutAFolderAreForwardedButNotRemembered)
{
    FinderHelperFixture fixture;
    // The text is split at &: the existing root is kept, the missing folder and the empty piece
    // after the last & are not. The module still gets the text as written.
    fixture.send(2, "{R}&{R}/missing&");
    EXPECT_EQ(fixture.sent(), fixture.expected({"2 {R}&{R}/missing&"}));
    const auto roots = fixture.helper().syncRootFolderInfo();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots.begin()->first, fixture.root());
}

// Renaming "/a/b" moves "/a/b" and what lies below it, and nothing of "/a/bc"; only the leading part
// changes, and the old entries leave the cache and the node tree.
TEST(FinderHelperMergeTest, RenameMovesOnlyThatFolder)
{
    FinderHelperFixture fixture;
    fixture.roots();
    fixture.badge("{R}/a/b/x", 64);
    // The tail repeats /a/b, so replacing every match would give {R}/a/c/x/a/c; the expected
    // {R}/a/c/x/a/b shows that the tail stays.
    fixture.badge("{R}/a/b/x/a/b", 2);
    fixture.badge("{R}/a/bc/x", 2);
    fixture.forgetSent();
    fixture.rename("{R}/a/b", "{R}/a/c");
    // Only the new paths are sent, in path order, folders included with their lifted status; the
    // old ones get no 0 row.
    EXPECT_EQ(fixture.sent(),
              fixture.expected({"0 {R}/a/c 64", "0 {R}/a/c/x 64", "0 {R}/a/c/x/a 2", "0 {R}/a/c/x/a/b 2"}));
    EXPECT_EQ(fixture.badges().cacheStatusInfo(), fixture.expectedCache({{"{R}/a/bc", 2},
                                                                         {"{R}/a/bc/x", 2},
                                                                         {"{R}/a/c", 64},
                                                                         {"{R}/a/c/x", 64},
                                                                         {"{R}/a/c/x/a", 2},
                                                                         {"{R}/a/c/x/a/b", 2}}));
    // A folder lists as children the paths badged directly in it. {R}/a/c/x/a has its own node but
    // is missing under {R}/a/c/x, because its status was lifted and not set by a badge.
    std::map<std::string, std::vector<std::string>> tree;
    for (const auto& [key, children] : std::map<std::string, std::vector<std::string>>{
             {"{R}/a/bc", {"{R}/a/bc/x"}}, {"{R}/a/c", {"{R}/a/c/x"}}, {"{R}/a/c/x/a", {"{R}/a/c/x/a/b"}}})
        tree[withRoot(key, fixture.root())] = fixture.expected(children);
    EXPECT_EQ(fixture.badges().nodeSnapshot(), tree);

    // The syncing child moved away no longer feeds the old folder's lifted status.
    fixture.forgetSent();
    fixture.badge("{R}/a/b/other", 2);
    EXPECT_EQ(fixture.sent(), fixture.expected({"0 {R}/a/b/other 2", "0 {R}/a/b 2"}));
}

// At the end of a batch its waiting folders are lifted on the caller's thread: when the call returns the cache
// holds them, and the module got the batch's badges before their folders' lifts, in the order they waited.
TEST(FinderHelperMergeTest, ABatchsFoldersAreLiftedAtItsEnd)
{
    FinderHelperFixture fixture;
    fixture.roots();
    fixture.forgetSent();
    const std::string& root = fixture.root();
    // Called directly, without the wait that fixture.badge() adds after every update, so both
    // folders can still be waiting when liftWaitingFolders() runs.
    fixture.helper().badgeUpdate(withRoot("{R}/d", root), 2);
    fixture.helper().badgeUpdate(withRoot("{R}/d/f", root), 64);
    fixture.helper().liftWaitingFolders();
    // Checked before settle(), because the cache must be right as soon as the call returns. {R}/d
    // holds its own 2 and the 64 of its child, 66, and hands that to {R}.
    EXPECT_EQ(fixture.badges().cacheStatusInfo(), fixture.expectedCache({{"{R}", 66}, {"{R}/d", 66}, {"{R}/d/f", 64}}));
    fixture.settle();
    // {R} waited first, from the badge of {R}/d, and is lifted as 2. Then {R}/d becomes 66 and is
    // sent as 64, which lifts {R} a second time, again 66 sent as 64.
    EXPECT_EQ(fixture.sent(), fixture.expected({"0 {R}/d 2", "0 {R}/d/f 64", "0 {R} 2", "0 {R}/d 64", "0 {R} 64"}));
}
