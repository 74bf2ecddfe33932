/*
 * Drives the core directly, with hooks in place of the channel and the file manager. Messages go
 * in as text with an id, and the tests check the reply, the stored state and the broadcasts the
 * hooks record. Roots are named first, since a lookup outside them finds nothing. A menu request
 * posts its paths and then blocks its caller until a description for those paths arrives from
 * another thread or the time budget runs out.
 */
#include "finder-extension/YVFinderSyncCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The core with its broadcasts and change notices recorded. `answer` plays the application: given the
// posted paths text it returns the menu description that arrives, from another thread, as message 6.
struct CoreFixture
{
    // The number of observers is what the post hook reports back; with 0 the core has nobody to
    // wait for.
    explicit CoreFixture(std::function<std::optional<std::string>(const std::string&)> answer = {},
                         std::size_t observers = 1)
        : answer_(std::move(answer))
    {
        YVFinderSyncCore::Hooks hooks;
        // The hooks capture this, and the first can be called from the thread that looks items up
        // as well as from a listener's, hence the lock around the list.
        hooks.post = [this, observers](const std::string& name, const std::optional<std::string>& object) {
            {
                std::lock_guard lock(mutex_);
                posts.emplace_back(name, object.value_or(""));
            }
            if (name == "YVFinderWillShowMenuNotification_KPEMRA" && answer_) {
                // The core blocks the calling thread until the description comes, so it is
                // delivered from a thread of its own. An empty answer starts no thread and leaves
                // the request unanswered.
                if (auto description = answer_(object.value_or("")))
                    answers_.emplace_back([this, text = *description] { core->receivedHostMessgae(text, 6); });
            }
            return observers;
        };
        hooks.statusChanged = [this](const std::string& path) {
            std::lock_guard lock(mutex_);
            changed.push_back(path);
        };
        hooks.allChanged = [this] { ++allChanged; };
        // Built last, when the hooks are complete. The budget of 300 ms is what the timing rows
        // below are measured against.
        core = std::make_unique<YVFinderSyncCore>(std::move(hooks), 300ms);
    }
    ~CoreFixture()
    {
        // The threads use the core, so they must finish before it is destroyed. Destroying a
        // std::thread that is still joinable would also end the program.
        for (std::thread& answer : answers_)
            answer.join();
    }
    std::vector<std::pair<std::string, std::string>> postsNamed(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& post : posts)
            if (post.first == name)
                found.push_back(post);
        return found;
    }

    std::function<std::optional<std::string>(const std::string&)> answer_;
    std::vector<std::thread> answers_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> posts;
    std::vector<std::string> changed;
    std::atomic<int> allChanged{0};
    // Declared last so that it is destroyed first, while the lists and the mutex its hooks use
    // still exist.
    std::unique_ptr<YVFinderSyncCore> core;
};

std::string statusText(const std::string& path, int status)
{
    return nlohmann::json{{"YVFinderSyncPathKey", path}, {"YVFinderSyncStatusKey", status}}.dump();
}

// pathText is itself JSON text, the list of paths as it was posted, and goes in as a string.
std::string description(const std::string& pathText, const nlohmann::json& entries)
{
    return nlohmann::json{{"kFinderPathKey", pathText}, {"kFinderMenuItemInfoKey", entries}}.dump();
}

nlohmann::json entry(const std::string& title, int action)
{
    return {{"kFinderMenuItemNameKey", title}, {"kFinderMenuItemActionKey", action}};
}

} // namespace

TEST(FinderSyncCoreTest, PriorityKeepsOneMainBitWithLockedOverLink)
{
    // Each pair is the stored status and what is shown. 3 = 1 + 2 gives 2, and 64 + 16 + 32 = 112
    // gives 96, so 64 wins over 16 while 32 stays. In 4 + 32 + 128 = 164 the 128 gives way to 32,
    // leaving 36. With no main bit, as in 160, both extra bits stay.
    const std::vector<std::pair<int, int>> cases = {{3, 2},       {16, 16},           {48, 48},   {64 + 16 + 32, 96},
                                                    {36, 36},     {4 + 32 + 128, 36}, {130, 130}, {256, 256},
                                                    {4096, 4096}, {160, 160},         {0, 0},     {1, 1}};
    for (const auto& [status, shown] : cases)
        EXPECT_EQ(YVFinderSyncCore::getByIconPriority(static_cast<std::uint16_t>(status)), shown) << status;
}

TEST(FinderSyncCoreTest, HostMessagesAreAppliedAndAnsweredByTheirId)
{
    CoreFixture fixture;
    YVFinderSyncCore& core = *fixture.core;
    struct Row
    {
        std::int32_t id;
        std::optional<std::string> text;
        std::string reply;
    };
    // The rows run in order on one core, so the roots come first. A reply depends on the id alone:
    // text that cannot be parsed, or no text, gets the same reply as a good status. An id the core
    // does not know gets "Not understand".
    const std::vector<Row> rows = {
        {2, "/r/a&/r/b", "Received monitor path:/r/a&/r/b"},
        {0, statusText("/r/a/f", 3), "Received File Status Refreshed Message"},
        {0, statusText("/r/b/g", 160), "Received File Status Refreshed Message"},
        {10, R"(["/r/a/x", 4])", "Received File Status List Message"},
        {10, R"({"/r/a/y": 4, "/r/a/z": 96})", "Received File Status List Message"},
        {5, "anything", "Not understand"},
        {-21, "anything", "Not understand"},
        {0, "not json", "Received File Status Refreshed Message"},
        {0, std::nullopt, "Received File Status Refreshed Message"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(core.receivedHostMessgae(row.text, row.id), row.reply) << row.id;

    // The & in the text separates the roots, and their order is kept.
    EXPECT_EQ(core.syncRoots(), (std::vector<std::string>{"/r/a", "/r/b"}));
    EXPECT_EQ(core.lookupForDisplay("/r/a/f").status, 2);
    EXPECT_EQ(core.lookupForDisplay("/r/b/g").status, 160);
    EXPECT_EQ(core.lookupForDisplay("/r/a/y").status, 4);
    EXPECT_EQ(core.lookupForDisplay("/r/a/z").status, 96);
    // The list for message 10 has to be an object; the array form was answered but stored nothing.
    EXPECT_FALSE(core.lookupForDisplay("/r/a/x").status);
    // Two roots name no item: no root emblem.
    EXPECT_FALSE(core.lookupForDisplay("/r/a").status);
    EXPECT_FALSE(core.lookupForDisplay("/elsewhere/f").inRoot);

    // The same root alone: the other goes, and the root is kept on disk until a status of its own.
    core.receivedHostMessgae("/r/a", 2);
    // A root message replaces the whole list and does not add to it, so /r/b is gone.
    EXPECT_EQ(core.syncRoots(), (std::vector<std::string>{"/r/a"}));
    EXPECT_FALSE(core.lookupForDisplay("/r/b/g").inRoot);
    EXPECT_EQ(core.lookupForDisplay("/r/a").status, 1);
    core.receivedHostMessgae(statusText("/r/a", 64), 0);
    EXPECT_EQ(core.lookupForDisplay("/r/a").status, 64);

    // A lookup can post a request for a status, so the count is taken before the clear to find the
    // one posted after it.
    const std::size_t before = fixture.postsNamed("YVFinderFileIconNotification_KPEMRA").size();
    EXPECT_EQ(core.receivedHostMessgae(std::nullopt, 11), "Received Clear Finder Icon Message");
    EXPECT_EQ(core.statusCount(), 0u);
    EXPECT_TRUE(core.syncRoots().empty());
    // The clear has emptied the roots too, and outside a root the lookup would not ask again.
    core.receivedHostMessgae("/r/a", 2);
    EXPECT_FALSE(core.lookupForDisplay("/r/a/f").status);
    const auto icons = fixture.postsNamed("YVFinderFileIconNotification_KPEMRA");
    ASSERT_EQ(icons.size(), before + 1);
    EXPECT_EQ(icons.back().second, "/r/a/f");
    // By now three root messages and one clear have gone in, which accounts for the 4.
    EXPECT_GE(fixture.allChanged.load(), 4);
}

TEST(FinderSyncCoreTest, StatusesAreStoredAsReceivedAndLookedUpInDecomposedForm)
{
    CoreFixture fixture;
    YVFinderSyncCore& core = *fixture.core;
    const std::string composed = "/r/caf\xC3\xA9";    // é precomposed
    const std::string decomposed = "/r/cafe\xCC\x81"; // e + combining acute
    core.receivedHostMessgae("/r", 2);
    core.receivedHostMessgae(statusText(composed, 4), 0);
    // The status was stored under the composed bytes, but the lookup turns its path into
    // decomposed form first, so even the same string does not find it. Statuses therefore have to
    // be sent with decomposed paths.
    EXPECT_FALSE(core.lookupForDisplay(composed).status);
    core.receivedHostMessgae(statusText(decomposed, 4), 0);
    EXPECT_EQ(core.lookupForDisplay(composed).status, 4);
    EXPECT_EQ(fixture.changed.back(), decomposed);
}

TEST(FinderSyncCoreTest, MenuDescriptionsBecomeMenuModels)
{
    struct Row
    {
        std::string name;
        nlohmann::json entries;
        bool hasMenu;
        std::optional<std::int64_t> keepLocal;
        bool ticked;
        std::optional<std::int64_t> keepOnline;
        std::vector<std::int64_t> submenu;
    };
    nlohmann::json keptLocal = entry("local", 0);
    keptLocal["kFinderMenuItemCurrentStatus"] = 1;
    // Actions 0 and 19 both fill the keep-local place, and the later one replaces the earlier,
    // which does not move to the submenu. Action 1 is keep-online, and the others here go to the
    // submenu in the order sent. An empty list still gives a model, marked empty.
    const std::vector<Row> rows = {
        {"others only", {entry("a", 2), entry("b", 3), entry("c", 21)}, true, {}, false, {}, {2, 3, 21}},
        {"store entries", {keptLocal, entry("online", 1)}, true, 0, true, 1, {}},
        {"later keep-local wins", {entry("local", 0), entry("cache", 19)}, true, 19, false, {}, {}},
        {"no entries", nlohmann::json::array(), true, {}, false, {}, {}},
    };
    for (const Row& row : rows) {
        CoreFixture fixture([&](const std::string& pathText) { return description(pathText, row.entries); });
        fixture.core->receivedHostMessgae("/r", 2);
        const auto model = fixture.core->menusWillBeShowedWithPaths({"/r/a", "/r/b"});
        // An ASSERT, because the lines below dereference the model.
        ASSERT_EQ(model.has_value(), row.hasMenu) << row.name;
        EXPECT_EQ(model->empty, row.entries.empty()) << row.name;
        EXPECT_EQ(model->paths, (std::vector<std::string>{"/r/a", "/r/b"})) << row.name;
        // Compared as optionals because 0 is a valid action: a missing entry must not look like
        // action 0.
        EXPECT_EQ(model->keepLocal ? std::optional(model->keepLocal->action) : std::nullopt, row.keepLocal) << row.name;
        EXPECT_EQ(model->keepLocalTicked, row.ticked) << row.name;
        EXPECT_EQ(model->keepOnline ? std::optional(model->keepOnline->action) : std::nullopt, row.keepOnline)
            << row.name;
        std::vector<std::int64_t> submenu;
        for (const YVFinderMenuEntry& item : model->submenu)
            submenu.push_back(item.action);
        EXPECT_EQ(submenu, row.submenu) << row.name;
    }
}

TEST(FinderSyncCoreTest, MenuRequestsThatGetNoDescriptionEndWithinTheBudgetOrAtOnce)
{
    using Clock = std::chrono::steady_clock;
    struct Row
    {
        std::string name;
        std::function<std::optional<std::string>(const std::string&)> answer;
        std::size_t observers;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds atMost;
    };
    // A description for other paths is ignored and the wait goes on, so those rows take about the
    // 300 ms budget; 250 ms leaves some slack. Broken JSON or a wrong entries value ends the wait
    // early, and with no observer there is no wait.
    const std::vector<Row> rows = {
        {"other paths",
         [](const std::string&) { return description("[\"/r/other\"]", nlohmann::json::array({entry("a", 2)})); }, 1,
         250ms, 2s},
        {"no observer", {}, 0, 0ms, 50ms},
        {"entries not a list", [](const std::string& paths) { return description(paths, entry("a", 2)); }, 1, 0ms,
         200ms},
        {"not json", [](const std::string&) { return std::optional<std::string>("{"); }, 1, 0ms, 200ms},
        {"no entries key",
         [](const std::string& paths) {
             return nlohmann::json{{"kFinderPathKey", paths}}.dump();
         },
         1, 0ms, 200ms},
        {"paths not a list",
         [](const std::string&) { return description("not a list", nlohmann::json::array({entry("a", 2)})); }, 1, 250ms,
         2s},
    };
    for (const Row& row : rows) {
        CoreFixture fixture(row.answer, row.observers);
        fixture.core->receivedHostMessgae("/r", 2);
        const auto start = Clock::now();
        EXPECT_FALSE(fixture.core->menusWillBeShowedWithPaths({"/r/a"})) << row.name;
        const auto took = Clock::now() - start;
        EXPECT_GE(took, row.atLeast) << row.name;
        EXPECT_LE(took, row.atMost) << row.name;
    }
    // Outside every root nothing is asked.
    CoreFixture outside;
    outside.core->receivedHostMessgae("/r", 2);
    EXPECT_FALSE(outside.core->menusWillBeShowedWithPaths({"/elsewhere/a"}));
    EXPECT_TRUE(outside.postsNamed("YVFinderWillShowMenuNotification_KPEMRA").empty());
}

TEST(FinderSyncCoreTest, AClickPostsItsOwnTask)
{
    CoreFixture fixture;
    // The task carries its own paths, so the click needs no menu request before it and no root.
    fixture.core->menuItemClicked(YVFinderMenuItemTask{"online", 1, {"/r/a", "/r/b"}});
    const auto clicks = fixture.postsNamed("YVFinderMenuClickedNotification_KPEMRA");
    ASSERT_EQ(clicks.size(), 1u);
    const auto click = nlohmann::json::parse(clicks.front().second);
    EXPECT_EQ(click["kFinderMenuItemActionKey"], 1);
    EXPECT_EQ(nlohmann::json::parse(click["kFinderPathKey"].get<std::string>()), (nlohmann::json{"/r/a", "/r/b"}));
}

// Lookups on the main thread while statuses arrive on the listener's: run under ThreadSanitizer in the
// sanitizer build.
TEST(FinderSyncCoreTest, LookupsWhileManyStatusesArrive)
{
    CoreFixture fixture;
    YVFinderSyncCore& core = *fixture.core;
    core.receivedHostMessgae("/r", 2);
    std::thread listener([&] {
        // The indices go round 500 paths, 20 times each, with the statuses 2, 4 and 6 in turn.
        for (int index = 0; index < 10000; ++index)
            core.receivedHostMessgae(statusText("/r/f" + std::to_string(index % 500), 2 + (index % 3) * 2), 0);
    });
    int found = 0;
    // How many lookups find a status depends on how the threads interleave, so no exact number can
    // be expected.
    for (int index = 0; index < 10000; ++index)
        found += core.lookupForDisplay("/r/f" + std::to_string(index % 500)).status.has_value();
    listener.join();
    // 500 files and the root itself, which got its default status when it was named as the single
    // root.
    EXPECT_EQ(core.statusCount(), 501u);
    EXPECT_GE(found, 0);
}
