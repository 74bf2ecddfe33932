/*
 * Loads the module the way a file manager does and checks emblems and context menus from the
 * outside. The test plays the helper: it sends roots, statuses and menu descriptions to the
 * module's port and records the broadcasts the module posts back. A changed status reaches an item
 * in two steps, first an invalidation on the main loop, then a new lookup that sets the emblems.
 * The port must listen before the first message is sent, and the root has to be named before its
 * items get emblems. The last test puts the real helper process in between.
 */
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderConnector.h"
#include "app/finder/channel/FinderHelperProxy.h"
#include "platform/channel/BroadcastObserver.h"
#include "platform/channel/PortSender.h"
#include "tests/finder-extension/NautilusTestHost.h"
#include "tests/platform/channel/ChannelTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nautilus-extension.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Records the broadcasts of one name, as the application observes them.
class BroadcastRecorder
{
public:
    // The callback captures this, so the recorder must stay at one address for as long as it
    // observes.
    explicit BroadcastRecorder(const std::string& name, std::function<void(const std::string& object)> onPost = {})
        : onPost_(std::move(onPost))
    {
        auto observed = platform::BroadcastObserver::observe(
            name, [this](const std::string&, const std::optional<std::string>& object) {
                {
                    // The lock ends before onPost_ runs, so a callback may call objects() without
                    // deadlocking. The object is recorded first, so whatever the callback sends is
                    // preceded by its request in the list.
                    std::lock_guard lock(mutex_);
                    objects_.push_back(object.value_or(""));
                }
                if (onPost_)
                    onPost_(object.value_or(""));
            });
        // If observing fails, observer_ stays null and the list would stay empty, so a test can
        // check observing() to tell this from a silent module.
        if (observed)
            observer_ = std::move(observed.value());
    }
    bool observing() const { return observer_ != nullptr; }
    std::vector<std::string> objects() const
    {
        // Returns a copy made under the lock, because further broadcasts may be appended while the
        // caller reads.
        std::lock_guard lock(mutex_);
        return objects_;
    }

private:
    std::function<void(const std::string&)> onPost_;
    mutable std::mutex mutex_;
    std::vector<std::string> objects_;
    // Declared last so that it is destroyed first, while the mutex, the list and the callback that
    // its lambda uses are still alive.
    std::unique_ptr<platform::BroadcastObserver> observer_;
};

// yorvi-sync-helper as a child process, ended at the end of the test.
class HelperServiceProcess
{
public:
    HelperServiceProcess()
    {
        // posix_spawn takes an array of non-const char pointers that ends with a null pointer,
        // hence the casts and the last element.
        char* const argv[] = {const_cast<char*>(YV_SYNC_HELPER), const_cast<char*>("--idle-exit"),
                              const_cast<char*>("10"), nullptr};
        // A failed spawn need not leave a usable pid, so the field is set back to -1, the mark for
        // no child.
        if (::posix_spawn(&pid_, YV_SYNC_HELPER, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~HelperServiceProcess()
    {
        // The check matters: kill with pid -1 would signal every process the user may signal.
        // After SIGTERM, waitpid reaps the child so that no zombie outlives the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and the child would be signalled and reaped twice.
    HelperServiceProcess(const HelperServiceProcess&) = delete;
    HelperServiceProcess& operator=(const HelperServiceProcess&) = delete;
    bool listens() const
    {
        // The spawn returns before the child has opened its service, so this polls until a lookup
        // of the name succeeds. With no child it returns false without waiting.
        return pid_ > 0 && yvtest::waitFor([] {
                   return static_cast<bool>(platform::PortSender::lookup(finder_channel::kHelperServiceName));
               });
    }

private:
    pid_t pid_ = -1;
};

// A private channel folder, a sync root with a few items, the module loaded as the file manager loads it,
// and the helper's end of the host port.
class FinderModuleTest : public ::testing::Test
{
protected:
    // Runs once before the first fixture is built, so the variable is in place before a module is
    // loaded.
    static void SetUpTestSuite() { ::setenv("XDG_DATA_DIRS", YV_EMBLEM_DATA_DIR, 1); }

    FinderModuleTest() : root_((environment_.runtime() / "Pemra Drive").string())
    {
        // The empty suffix creates the sync root itself, the second one a folder inside it.
        for (const char* folder : {"", "/folder"})
            std::filesystem::create_directories(root_ + folder);
        // Loaded in the body, after environment_ has been built, so the module starts with the
        // test's channel folder already in place.
        host_ = std::make_unique<yvtest::NautilusModuleHost>(YV_NAUTILUS_MODULE_PATH);
    }
    ~FinderModuleTest() override
    {
        // files_ holds raw pointers, so each reference is dropped by hand, and this happens while
        // the module is still loaded.
        for (NautilusFileInfo* file : files_)
            g_object_unref(file);
        host_.reset();
    }

    bool modulePortListens()
    {
        // The module's port may open some time after loading, so this polls for it. Messages sent
        // earlier could find no receiver.
        return yvtest::waitFor(
            [] { return static_cast<bool>(platform::PortSender::lookup(finder_channel::kHostPortName)); });
    }
    void send(const std::string& text, int id)
    {
        // Returns when the message has been sent, which does not mean that the module has applied
        // it; tests that need the effect run the main loop until they see it. A failed ASSERT here
        // leaves this helper but not the calling test.
        helper_.sendMessage(text, id, 1);
        ASSERT_TRUE(helper_.waitUntilSent(5s));
    }
    NautilusFileInfo* file(const std::string& relative, bool directory = false)
    {
        // Each call makes a new item, even for a path used before, and the fixture keeps its
        // reference until the destructor.
        files_.push_back(yvtest::newTestFileInfo(root_ + relative, directory));
        return files_.back();
    }
    // The emblems the module gives an item when the file manager asks again.
    std::vector<std::string> emblemsOf(NautilusFileInfo* item)
    {
        // Clearing first makes the result come from this one call; emblems left by an earlier call
        // would otherwise be counted again.
        yvtest::testFileInfoClearEmblems(item);
        // The module has to answer within the call: COMPLETE means the file manager has no later
        // callback to wait for.
        EXPECT_EQ(host_->updateFileInfo(item), NAUTILUS_OPERATION_COMPLETE);
        return yvtest::testFileInfoEmblems(item);
    }
    std::string statusList(const std::map<std::string, int>& statuses)
    {
        // Starts as an object, so that an empty map gives {} and not null. The keys are full
        // paths: "/kept.txt" with 1 becomes the root path plus "/kept.txt", mapped to 1.
        nlohmann::json list = nlohmann::json::object();
        for (const auto& [relative, status] : statuses)
            list[root_ + relative] = status;
        return list.dump();
    }

    // Must stay above root_, whose initial value is built from this environment's runtime folder.
    yvtest::ChannelTestEnvironment environment_;
    const std::string root_;
    FinderConnector helper_{FinderConnector::Role::Service};
    std::unique_ptr<yvtest::NautilusModuleHost> host_;
    std::vector<NautilusFileInfo*> files_;
};

} // namespace

TEST_F(FinderModuleTest, EmblemsFollowTheHelpersStatuses)
{
    ASSERT_TRUE(host_->loaded());
    ASSERT_TRUE(modulePortListens());
    // Observing starts before the first lookup, so that the request counts below begin at zero and
    // miss nothing.
    BroadcastRecorder iconRequests(finder_channel::kFileIconNotification);
    ASSERT_TRUE(iconRequests.observing());

    send(root_, 2);
    NautilusFileInfo* rootItem = yvtest::newTestFileInfo(root_, true);
    files_.push_back(rootItem);
    NautilusFileInfo* placeholder = file("/placeholder.txt");
    NautilusFileInfo* kept = file("/kept.txt");
    NautilusFileInfo* locked = file("/locked.txt");
    NautilusFileInfo* folder = file("/folder", true);
    NautilusFileInfo* decorated = file("/folder/both.txt");
    NautilusFileInfo* outside = yvtest::newTestFileInfo(environment_.runtime().string() + "/other.txt");
    files_.push_back(outside);

    // Before any status: the root is kept on disk, the items ask the application, and nothing waits.
    EXPECT_EQ(emblemsOf(rootItem), (std::vector<std::string>{"yorvi-storaged"}));
    EXPECT_TRUE(emblemsOf(placeholder).empty());
    EXPECT_TRUE(emblemsOf(outside).empty());
    // Three items were looked up but one request arrives: the root already has its status, and the
    // item outside asks for nothing.
    ASSERT_TRUE(yvtest::waitFor([&] { return iconRequests.objects().size() == 1; }));
    EXPECT_EQ(iconRequests.objects(), (std::vector<std::string>{root_ + "/placeholder.txt"}));

    for (NautilusFileInfo* item : {kept, locked, folder, decorated})
        host_->updateFileInfo(item);
    // Four more items without a status add four requests, 1 + 4 = 5. These lookups also make the
    // items known to the module, which can then invalidate them.
    ASSERT_TRUE(yvtest::waitFor([&] { return iconRequests.objects().size() == 5; }));
    // The values are sums of bits: 2 + 32 = 34 shows as synced and locked, while 32 + 128 = 160
    // has no emblem of its own.
    send(statusList({{"/placeholder.txt", 4},
                     {"/kept.txt", 1},
                     {"/locked.txt", 2 + 32},
                     {"/folder", 2},
                     {"/folder/both.txt", 32 + 128}}),
         10);
    // The root's own status replaces the kept-on-disk state it had by default, so its emblem turns
    // from storaged to synced.
    send(nlohmann::json{{"YVFinderSyncPathKey", root_}, {"YVFinderSyncStatusKey", 2}}.dump(), 0);
    // One idle pass invalidates every item whose status changed.
    ASSERT_TRUE(yvtest::NautilusModuleHost::iterateUntil([&] {
        // The main loop has to run here, since the passes are executed on it. The wait goes on
        // until each of the six items has been invalidated at least once.
        for (NautilusFileInfo* item : {rootItem, placeholder, kept, locked, folder, decorated})
            if (yvtest::testFileInfoInvalidations(item) == 0)
                return false;
        return true;
    }));
    EXPECT_EQ(yvtest::testFileInfoInvalidations(outside), 0);

    const std::vector<std::pair<NautilusFileInfo*, std::vector<std::string>>> expected = {
        {rootItem, {"yorvi-synced"}}, {placeholder, {"yorvi-cloud"}},
        {kept, {"yorvi-storaged"}},   {locked, {"yorvi-synced_and_locked"}},
        {folder, {"yorvi-synced"}},   {decorated, {}}, // 160: stored, but no emblem is registered for it
    };
    for (const auto& [item, emblems] : expected)
        EXPECT_EQ(emblemsOf(item), emblems);

    // The clear invalidates every item, and the next lookup asks the application again.
    const int before = yvtest::testFileInfoInvalidations(kept);
    send("", 11);
    ASSERT_TRUE(
        yvtest::NautilusModuleHost::iterateUntil([&] { return yvtest::testFileInfoInvalidations(kept) > before; }));
    // The clear has also dropped the root, so it is named again; without it the lookup below would
    // count as outside and ask nothing.
    send(root_, 2);
    // Counted before the lookup, so that exactly one new request can be expected whatever came
    // earlier.
    const std::size_t asked = iconRequests.objects().size();
    EXPECT_TRUE(emblemsOf(kept).empty());
    ASSERT_TRUE(yvtest::waitFor([&] { return iconRequests.objects().size() == asked + 1; }));
    EXPECT_EQ(iconRequests.objects().back(), root_ + "/kept.txt");
}

TEST_F(FinderModuleTest, AStormOfStatusesCostsOneInvalidationPass)
{
    ASSERT_TRUE(modulePortListens());
    send(root_, 2);
    NautilusFileInfo* item = file("/busy.txt");
    // One lookup makes the item known to the module, so that there is something to invalidate.
    host_->updateFileInfo(item);
    // The status alternates between 2 and 64, so each message is a real change and none can be
    // skipped as a repeat of the one before.
    for (int round = 0; round < 200; ++round)
        helper_.sendMessage(
            nlohmann::json{{"YVFinderSyncPathKey", root_ + "/busy.txt"}, {"YVFinderSyncStatusKey", round % 2 ? 64 : 2}}
                .dump(),
            0, 1);
    ASSERT_TRUE(helper_.waitUntilSent(10s));
    ASSERT_TRUE(yvtest::NautilusModuleHost::iterateUntil([&] { return yvtest::testFileInfoInvalidations(item) > 0; }))
        << yvtest::testFileInfoEmblems(item).size() << " " << emblemsOf(item).size();
    // Statuses that came while no pass ran share one.
    EXPECT_LE(yvtest::testFileInfoInvalidations(item), 3);
    // Round 199 is odd, so the last status sent is 64, which shows as syncing.
    EXPECT_EQ(emblemsOf(item), (std::vector<std::string>{"yorvi-syncing"}));
}

// The file manager shows a folder of the sync root before the application has named its roots (it started
// first, or the module connected late): those items get their emblems when the roots and statuses come.
TEST_F(FinderModuleTest, ItemsShownBeforeTheRootsAreKnownGetTheirEmblemsWhenTheyCome)
{
    ASSERT_TRUE(modulePortListens());
    NautilusFileInfo* early = file("/early.txt");
    NautilusFileInfo* outside = yvtest::newTestFileInfo(environment_.runtime().string() + "/other.txt");
    files_.push_back(outside);
    // With no roots known, the module cannot tell which of the two items belongs to one, so both
    // get no emblem.
    for (NautilusFileInfo* item : {early, outside})
        EXPECT_TRUE(emblemsOf(item).empty());

    send(root_, 2);
    send(statusList({{"/early.txt", 1}}), 10);
    const std::vector<std::string> kept{"yorvi-storaged"};
    // Both conditions are needed: the root message can invalidate the item before the status list
    // has come, and the emblems are then still empty. The lookup is repeated until the status is
    // there.
    ASSERT_TRUE(yvtest::NautilusModuleHost::iterateUntil(
        [&] { return yvtest::testFileInfoInvalidations(early) > 0 && emblemsOf(early) == kept; }));
    // Once the roots are known, an item outside them is kept no more: the next change of roots leaves it be.
    EXPECT_TRUE(emblemsOf(outside).empty());
    // The counts add up over the test, so the next step is compared with these values and not with
    // zero.
    const int outsideBefore = yvtest::testFileInfoInvalidations(outside);
    const int earlyBefore = yvtest::testFileInfoInvalidations(early);
    send(root_, 2);
    // The rise for the early item shows that a pass has run. Without this wait the unchanged count
    // of the outside item would prove nothing. Naming the same root again is enough to cause the
    // pass.
    ASSERT_TRUE(yvtest::NautilusModuleHost::iterateUntil(
        [&] { return yvtest::testFileInfoInvalidations(early) > earlyBefore; }));
    EXPECT_EQ(yvtest::testFileInfoInvalidations(outside), outsideBefore);
}

TEST_F(FinderModuleTest, TheContextMenuComesFromTheApplicationAndClicksCarryTheirOwnSelection)
{
    ASSERT_TRUE(modulePortListens());
    send(root_, 2);
    // The application: answers each request with keep-local (kept), keep-online and two brand entries.
    BroadcastRecorder requests(finder_channel::kWillShowMenuNotification, [this](const std::string& pathText) {
        // Status 1 on the keep-local entry is what puts the tick before its label.
        nlohmann::json keepLocal{
            {"kFinderMenuItemNameKey", "keep"}, {"kFinderMenuItemActionKey", 0}, {"kFinderMenuItemCurrentStatus", 1}};
        nlohmann::json entries =
            nlohmann::json::array({keepLocal,
                                   {{"kFinderMenuItemNameKey", "online"}, {"kFinderMenuItemActionKey", 1}},
                                   {{"kFinderMenuItemNameKey", "Share link"}, {"kFinderMenuItemActionKey", 3}},
                                   {{"kFinderMenuItemNameKey", "History"}, {"kFinderMenuItemActionKey", 21}}});
        // The requested paths are sent back unchanged, because the module matches a description to
        // its waiting request by them. Message 6 carries the description.
        helper_.sendMessage(nlohmann::json{{"kFinderPathKey", pathText}, {"kFinderMenuItemInfoKey", entries}}.dump(), 6,
                            1);
    });
    BroadcastRecorder clicks(finder_channel::kMenuClickedNotification);

    // The call posts the request and waits for the description, so the finished menu is already in
    // the returned list.
    GList* first = host_->fileItems({file("/a.txt"), file("/b.txt")});
    const std::vector<yvtest::MenuItemView> view = yvtest::viewOf(first);
    // Four entries become three top-level items: actions 0 and 1 get items of their own, and 3 and
    // 21 go into the brand submenu.
    ASSERT_EQ(view.size(), 3u);
    EXPECT_EQ(view[0].name, "YorviSync::keeplocal");
    // The module uses its own label for this item, not the "keep" that was sent; entries of the
    // submenu keep the titles they were sent with.
    EXPECT_EQ(view[0].label, "✓ Always keep on this device");
    EXPECT_TRUE(view[0].sensitive);
    EXPECT_EQ(view[1].name, "YorviSync::keeponline");
    EXPECT_EQ(view[1].label, "Free up space");
    EXPECT_EQ(view[2].label, "Kalto Pemra Drive");
    ASSERT_EQ(view[2].submenu.size(), 2u);
    EXPECT_EQ(view[2].submenu[0].label, "Share link");
    EXPECT_EQ(view[2].submenu[1].label, "History");
    // No wait is needed, as the menu could not have been built before its request was recorded.
    EXPECT_EQ(nlohmann::json::parse(requests.objects().at(0)), (nlohmann::json{root_ + "/a.txt", root_ + "/b.txt"}));

    // Built while the first menu is still open, so the two selections exist side by side.
    GList* second = host_->fileItems({file("/c.txt")});
    ASSERT_EQ(yvtest::viewOf(second).size(), 3u);
    // A click in the older menu acts on the older selection.
    ASSERT_TRUE(yvtest::activateItem(first, "YorviSync::keeponline"));
    // Submenu items are named after their action number, so History with action 21 is action21.
    ASSERT_TRUE(yvtest::activateItem(second, "YorviSync::action21"));
    ASSERT_TRUE(yvtest::waitFor([&] { return clicks.objects().size() == 2; }));
    const auto firstClick = nlohmann::json::parse(clicks.objects()[0]);
    EXPECT_EQ(firstClick["kFinderMenuItemActionKey"], 1);
    // The paths travel as JSON text inside the JSON message, so they have to be parsed a second
    // time.
    EXPECT_EQ(nlohmann::json::parse(firstClick["kFinderPathKey"].get<std::string>()),
              (nlohmann::json{root_ + "/a.txt", root_ + "/b.txt"}));
    const auto secondClick = nlohmann::json::parse(clicks.objects()[1]);
    EXPECT_EQ(secondClick["kFinderMenuItemActionKey"], 21);
    EXPECT_EQ(nlohmann::json::parse(secondClick["kFinderPathKey"].get<std::string>()),
              (nlohmann::json{root_ + "/c.txt"}));
    yvtest::NautilusModuleHost::freeItems(first);
    yvtest::NautilusModuleHost::freeItems(second);

    // Outside the root, and for the folder's background, there are no items and nothing is asked.
    const std::size_t asked = requests.objects().size();
    NautilusFileInfo* outside = yvtest::newTestFileInfo(environment_.runtime().string() + "/x.txt");
    files_.push_back(outside);
    EXPECT_EQ(host_->fileItems({outside}), nullptr);
    // The empty relative path is the sync root itself, so it is the background request, not the
    // place, that gives no items.
    EXPECT_EQ(host_->backgroundItems(file("", true)), nullptr);
    EXPECT_EQ(requests.objects().size(), asked);
}

TEST_F(FinderModuleTest, WithoutTheApplicationARightClickReturnsAtOnceAndLookupsAnswerFromTheCache)
{
    ASSERT_TRUE(modulePortListens());
    send(root_, 2);
    // Stored in the module before the click, so that the last lookup can be answered with no
    // application running.
    send(statusList({{"/kept.txt", 1}}), 10);
    NautilusFileInfo* kept = file("/kept.txt");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host_->fileItems({kept}), nullptr);
    // Without a listener the menu does not wait out its 500 ms answer budget.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 450ms);
    EXPECT_EQ(emblemsOf(kept), (std::vector<std::string>{"yorvi-storaged"}));
}

// The application's badges travel through the real helper service; when the module starts again (a new
// file-manager instance) it asks for them and the helper sends the roots and every status again.
TEST_F(FinderModuleTest, BadgesComeThroughTheHelperAndComeBackAfterTheModuleRestarts)
{
    ASSERT_TRUE(modulePortListens());
    HelperServiceProcess helper;
    ASSERT_TRUE(helper.listens());
    FinderHelperProxy application;
    // Message 0 carries one path with its status, sent as the application would send it.
    auto badge = [&](const std::string& relative, int status) {
        application.sendMessage(
            nlohmann::json{{"YVFinderSyncPathKey", root_ + relative}, {"YVFinderSyncStatusKey", status}}.dump(), 0);
    };
    application.sendMessage(root_, 2);
    badge("/placeholder.txt", 4);
    badge("/kept.txt", 1);
    badge("/locked.txt", 2 + 32);
    badge("/folder/busy.txt", 64);
    ASSERT_TRUE(application.waitUntilSent(5s));

    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"/placeholder.txt", {"yorvi-cloud"}},
        {"/kept.txt", {"yorvi-storaged"}},
        {"/locked.txt", {"yorvi-synced_and_locked"}},
        {"/folder/busy.txt", {"yorvi-syncing"}},
        {"/folder", {"yorvi-syncing"}}, // lifted from its child by the helper
    };
    // Fresh items are looked up on each try, so the result does not depend on an earlier item
    // being invalidated.
    auto allShown = [&] {
        for (const auto& [relative, emblems] : expected)
            if (emblemsOf(file(relative, relative == "/folder")) != emblems)
                return false;
        return true;
    };
    EXPECT_TRUE(yvtest::NautilusModuleHost::iterateUntil(allShown));

    // The old instance is ended first. Assigning directly would build the new one while the old
    // one is still alive, with both using the same port name.
    host_.reset();
    host_ = std::make_unique<yvtest::NautilusModuleHost>(YV_NAUTILUS_MODULE_PATH);
    ASSERT_TRUE(modulePortListens());
    // The application sends nothing after the restart, so these emblems come from what the helper
    // has kept.
    EXPECT_TRUE(yvtest::NautilusModuleHost::iterateUntil(allShown));
}
