// The notice manager: its requests against the local drive service, the read list in real preference files,
// the popup gate over server days, the badge and the update start.

#include "app/shell/YVNoticeManager.h"
#include "app/foundation/YVPreferences.h"
#include "app/shell/YVLaunchNeighbours.h"
#include "app/shell/YVNoticeListDocument.h"
#include "platform/core/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"
#include "tests/rest/DriveTargetFixture.h"

#include <nlohmann/json.hpp>

#include <any>
#include <chrono>

using nlohmann::json;

namespace {

// One day in milliseconds: 24 * 60 * 60 * 1000. Notice times are in milliseconds too, so the popup
// gate's days can be built by adding it.
constexpr double kDayMillis = 86400000.0;
// Far in the future, in milliseconds.
constexpr double kFarEnd = 4102444800000.0;

// A plain notice as the server sends it. The defaults make it active, unended and without a popup,
// so a test names only the fields it is about.
json noticeJson(const std::string& uuid, const json& extra = json::object())
{
    json notice = {{"noticeUuid", uuid}, {"detailUrl", "/n/" + uuid}, {"startTime", 1700000000000.0},
                   {"endTime", kFarEnd}, {"updateTime", 1000},        {"popupType", 0},
                   {"activeStatus", 1},  {"processStatus", 1},        {"curServerTime", 1765000000000.0},
                   {"noticeType", 1},    {"title", "t-" + uuid}};
    // Fields in extra replace defaults of the same name and add those that are absent.
    for (const auto& [key, value] : extra.items())
        notice[key] = value;
    return notice;
}

// The decoded form of the same JSON. Equal uuids and end times give the same read entry, so a
// notice built here can stand for one received through a request.
YVNoticeModel notice(const std::string& uuid, const json& extra = json::object())
{
    return YVNoticeModel::decode(noticeJson(uuid, extra)).value();
}

// An update notice with popupType 1. The extra fields are applied last, so they also win over the
// type, version and popup values set here.
json updateNotice(const std::string& uuid, const std::string& version, const json& extra = json::object())
{
    json notice = noticeJson(uuid, {{"noticeType", 2}, {"updateVersion", version}, {"popupType", 1}});
    for (const auto& [key, value] : extra.items())
        notice[key] = value;
    return notice;
}

// Runs the manager against the local drive service, with recording lambdas in place of its
// windows. Nothing opens, so each test compares the lists and counters below with what the manager
// asked for.
class YVNoticeManagerTest : public yvtest::DriveTargetFixture
{
protected:
    YVNoticeManagerTest()
    {
        // The running version which update notices are compared with: 3.10.0 counts as newer,
        // 3.9.9 does not.
        manager_.setAppVersion("3.9.9");
        YVNoticeManager::Windows windows;
        windows.showNoticeDetail = [this](const YVNoticeModel& n) { details_.push_back(n.noticeUuid()); };
        windows.showNoticePopup = [this](const YVNoticeModel& n) { popups_.push_back(n.noticeUuid()); };
        windows.updateForceUpdateState = [this] { ++forceStates_; };
        // Login state 2 sends the manager's own requests to the address for after login.
        windows.loginState = [] { return std::int64_t{2}; };
        windows.isUpdaterOpen = [this] { return updaterOpen_; };
        windows.stopSyncTask = [this] { calls_.push_back("stopSyncTask"); };
        windows.openUpdater = [this](const std::string& link, const std::string& backup) {
            calls_.push_back("openUpdater " + link + " " + backup);
            // Opening sets the flag that isUpdaterOpen reports, so a second start finds the update
            // window open.
            updaterOpen_ = true;
        };
        manager_.setWindows(windows);
        // Each change of the badge arrives as a bool under "object". The list keeps their order,
        // and tests look at the last one.
        badge_ = platform::NotificationCenter::defaultCenter().addObserver(
            YVNoticeManager::kBadgeStatusChangedNotification, [this](const platform::Notification& note) {
                badges_.push_back(std::any_cast<bool>(note.userInfo.at("object")));
            });
    }

    // Replaces what the service answers from now on; nothing is requested yet.
    void setNotices(const json& notices) { control().post("/notices", {{"notices", notices}}); }

    // One request; what reached the completion (none when it was not called in time).
    std::optional<std::optional<YVNoticeInfo>> request(std::int64_t loginState)
    {
        // Two levels, because they mean different things: the outer one is empty while the
        // completion has not run, the inner one when it ran without any info, as after a failure
        // or an empty list.
        std::optional<std::optional<YVNoticeInfo>> result;
        manager_.getNoticeInfoWithLoginState(loginState,
                                             [&](const std::optional<YVNoticeInfo>& info) { result = info; });
        // The completion arrives through the main queue, so the queue has to be run here for the
        // wait to end before its 20 seconds.
        mainQueue_.runUntil([&] { return result.has_value(); }, std::chrono::seconds(20));
        return result;
    }

    yvtest::TestHome home_;
    YVNoticeManager manager_;
    platform::NotificationToken badge_;
    std::vector<bool> badges_;
    std::vector<std::string> details_, popups_, calls_;
    int forceStates_ = 0;
    bool updaterOpen_ = false;
};

// Number parts compare by value, so 3.10.0 is above 3.9.9 although it sorts before it as text.
TEST_F(YVNoticeManagerTest, VersionRuleComparesNumbersByValueAndLettersWithoutCase)
{
    struct Case
    {
        const char* app;
        const char* update;
        bool lower;
    };
    const Case cases[] = {
        {"3.9.9", "3.10.0", true}, {"3.10.0", "3.9.9", false},  {"3.9.9", "3.9.9", false},
        {"3.9.9", "3.9.9A", true}, {"3.9.9a", "3.9.9A", false}, {"3.9.9.1200", "3.9.10.1", true},
        {"3.9.9", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVNoticeManager::isVersionLower(c.app, c.update), c.lower) << c.app << " vs " << c.update;
}

// The search stops at the first update notice in the list. If that one is not newer, none is
// reported, even when a newer one follows.
TEST_F(YVNoticeManagerTest, OnlyTheFirstUpdateNoticeCountsAndOnlyWhenNewer)
{
    setNotices(json::array({updateNotice("u-old", "3.9.9"), updateNotice("u-new", "3.10.0")}));
    auto info = request(0);
    ASSERT_TRUE(info && *info);
    EXPECT_FALSE((*info)->firstUpdateNotice);
    ASSERT_EQ((*info)->noticeList.size(), 2u);
    // The notice for the running version counts as read; the newer one is new.
    EXPECT_FALSE((*info)->noticeList[0].isNewNotice());
    EXPECT_TRUE((*info)->noticeList[1].isNewNotice());
    EXPECT_EQ(manager_.unReadNoticeCount(), 1);

    // A plain notice in front is skipped in the search, so the first update notice may stand
    // anywhere in the list.
    setNotices(json::array({noticeJson("plain"), updateNotice("u-new", "3.10.0")}));
    info = request(0);
    ASSERT_TRUE(info && *info && (*info)->firstUpdateNotice);
    EXPECT_EQ((*info)->firstUpdateNotice->noticeUuid(), "u-new");
}

// Traces the unread count through an answer, an empty answer, reading and a failure. Only the
// first answer and the reading change it.
TEST_F(YVNoticeManagerTest, BadgeFollowsTheUnreadCountAndAnEmptyAnswerKeepsIt)
{
    setNotices(json::array({noticeJson("a"), noticeJson("b")}));
    ASSERT_TRUE(request(2));
    EXPECT_EQ(manager_.unReadNoticeCount(), 2);
    ASSERT_FALSE(badges_.empty());
    EXPECT_TRUE(badges_.back());

    setNotices(json::array());
    const auto empty = request(2);
    ASSERT_TRUE(empty);
    // The completion ran but carried no info: an empty list is not taken as "no unread notices",
    // so the count stays at 2.
    EXPECT_FALSE(*empty);
    EXPECT_EQ(manager_.unReadNoticeCount(), 2);

    // Opening a notice twice lowers the count once; the last one read clears the badge.
    const auto a = notice("a"), b = notice("b");
    manager_.addReadNotice(a);
    manager_.addReadNotice(a);
    EXPECT_EQ(manager_.unReadNoticeCount(), 1);
    EXPECT_TRUE(badges_.back());
    manager_.addReadNotice(b);
    EXPECT_EQ(manager_.unReadNoticeCount(), 0);
    EXPECT_FALSE(badges_.back());
    // Entries have the form uuid:end and are joined by "<>". The end is stored in seconds, so
    // 4102444800000 becomes 4102444800.
    EXPECT_EQ(manager_.readNoticeList(), "a:4102444800<>b:4102444800");

    // A failed request leaves count and list alone and passes nothing.
    control().post("/notices", {{"notices", json::array({noticeJson("c")})}, {"code", 500}});
    const auto failed = request(2);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(*failed);
    EXPECT_EQ(manager_.unReadNoticeCount(), 0);
}

// Popup type 1 opens the detail at both login states tried, type 2 only at login state 1, and type
// 0 not at all.
TEST_F(YVNoticeManagerTest, DetailPopsUpForUnreadNoticesByPopupTypeAndLoginState)
{
    struct Case
    {
        int popupType;
        std::int64_t loginState;
        bool pops;
    };
    const Case cases[] = {{1, 0, true}, {1, 2, true}, {2, 1, true}, {2, 0, false}, {2, 2, false}, {0, 1, false}};
    // The same uuid can serve every case, because the recording window does not mark the notice as
    // read as the real detail does.
    for (const auto& c : cases) {
        details_.clear();
        setNotices(json::array({noticeJson("p", {{"popupType", c.popupType}})}));
        ASSERT_TRUE(request(c.loginState));
        EXPECT_EQ(details_.size(), c.pops ? 1u : 0u) << c.popupType << " at " << c.loginState;
    }
    // Once read it never pops up again.
    details_.clear();
    // The popup type differs from the notice sent next, but the read entry is made of uuid and end
    // time, so it still matches.
    manager_.addReadNotice(notice("p"));
    setNotices(json::array({noticeJson("p", {{"popupType", 1}})}));
    ASSERT_TRUE(request(0));
    EXPECT_TRUE(details_.empty());
}

// A notice is read only when its full uuid:end entry stands between separators. A plain text
// search would also match inside a longer entry.
TEST_F(YVNoticeManagerTest, ReadEntriesAreComparedWhole)
{
    // "cab:41024448001" holds the text "ab:4102444800" but not that entry.
    manager_.saveNoticeListStr("cab:41024448001<>zz:1");
    EXPECT_FALSE(manager_.isReadNotice(notice("ab")));
    manager_.saveNoticeListStr("ab:4102444800");
    EXPECT_TRUE(manager_.isReadNotice(notice("ab")));
    EXPECT_FALSE(manager_.isReadNotice(notice("a")));
    EXPECT_FALSE(manager_.isReadNotice(notice("b")));
}

// Time is fixed at 2000 seconds, so the ends in the stored entries can be small numbers.
TEST_F(YVNoticeManagerTest, LoadingTheReadListDropsEndedEntriesOnly)
{
    platform::ManualClock clock(platform::Clock::WallTime(std::chrono::seconds(2000)));
    platform::Clock::setShared(&clock);
    struct Case
    {
        const char* stored;
        const char* kept;
    };
    // Ends before 2000 are dropped, fractions included, as 1999.5 shows. Entries that are not
    // exactly one name and one end, such as "plain" or "x:1:2", cannot be judged and are kept.
    const Case cases[] = {
        {"a:1000<>b:1500<>c:3000", "c:3000"},
        {"a:1000<>b:1999.5", ""},
        {"plain<>x:1:2<>y:100", "plain<>x:1:2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        YVPreferences::saveCommonNoticeList(c.stored);
        manager_.loadReadNoticeList();
        EXPECT_EQ(manager_.readNoticeList(), c.kept) << c.stored;
        // The shortened list is also written back to the preferences, so ended entries do not
        // return at the next load.
        EXPECT_EQ(YVPreferences::getCommonNoticeList().value_or(""), c.kept) << c.stored;
    }
    // The clock is a local of this test, so the shared pointer must let go of it before it is
    // destroyed.
    platform::Clock::setShared(nullptr);
}

// Which preference file holds the read list depends on whether a user is set. Loading after login
// carries over what was read before it.
TEST_F(YVNoticeManagerTest, BeforeLoginTheCommonListAfterLoginMergedIntoTheUsers)
{
    const auto a = notice("a");
    manager_.loadReadNoticeList();
    manager_.addReadNotice(a);
    EXPECT_EQ(YVPreferences::getCommonNoticeList(), "a:4102444800");
    EXPECT_FALSE(YVPreferences::getUserNoticeList());

    // From here on a user is known. The next load copies the common entries into the user's list,
    // and later reads are added there.
    YVPreferences::addUsername("user@kaltopemra.example");
    YVPreferences::setUserIDNum("100001");
    YVPreferences::setUserConfigForKey("Marker", true);
    manager_.loadReadNoticeList();
    EXPECT_EQ(YVPreferences::getUserNoticeList(), "a:4102444800");
    manager_.addReadNotice(notice("b"));
    EXPECT_EQ(YVPreferences::getUserNoticeList(), "a:4102444800<>b:4102444800");
    EXPECT_TRUE(manager_.isReadNotice(a));
}

// The gate takes its time from the notice's curServerTime, so the test moves through days by
// changing the notice and needs no clock.
TEST_F(YVNoticeManagerTest, PopupGateShowsOneVersionOncePerServerDayAndForcedAlways)
{
    // A whole multiple of a day, so this is exactly the first millisecond of a server day and the
    // limits below can be tested to the millisecond.
    const double day = 20000 * kDayMillis;
    auto n = notice("u", {{"noticeType", 2}, {"updateVersion", "4.0"}, {"popupType", 1}, {"curServerTime", day + 5}});
    EXPECT_FALSE(manager_.shouldShowNoticePop(std::nullopt));
    EXPECT_TRUE(manager_.shouldShowNoticePop(n));
    // What the popup records when it shows.
    manager_.addNoticePopupShowedInfo(n.readId());
    manager_.setLastUpdateNoticePopupTime(n.curServerTime());
    // The last millisecond of the same day still blocks the popup; one millisecond later the next
    // day begins and it may show. What counts is the calendar day, not 24 hours since the last
    // showing.
    n.setCurServerTime(day + kDayMillis - 1);
    EXPECT_FALSE(manager_.shouldShowNoticePop(n));
    n.setCurServerTime(day + kDayMillis);
    EXPECT_TRUE(manager_.shouldShowNoticePop(n));
    // The id recorded the day before no longer counts as a showing on the new day.
    EXPECT_FALSE(manager_.updateNoticeWasDisplayed(n));

    auto forced = n;
    forced.setUpdateCondition(1);
    // Being forced overrides the popup type: even with None the notice passes the gate. It is
    // still held to one showing per server day, as the checks below prove.
    forced.setPopupType(YVNoticePopupType::None);
    manager_.addNoticePopupShowedInfo(forced.readId());
    manager_.setLastUpdateNoticePopupTime(forced.curServerTime());
    EXPECT_FALSE(manager_.shouldShowNoticePop(forced)); // shown today already
    forced.setCurServerTime(forced.curServerTime() + kDayMillis);
    EXPECT_TRUE(manager_.shouldShowNoticePop(forced));

    // The counterpart: without a forced update, popup type 0 keeps the popup away.
    auto none = notice("v", {{"popupType", 0}, {"curServerTime", day}});
    EXPECT_FALSE(manager_.shouldShowNoticePop(none));
}

// The periodic path: one call fetches the list, opens the popup for a newer update and, as the
// update is forced, sets the manager's state and tells the window side once.
TEST_F(YVNoticeManagerTest, PeriodicRequestOpensThePopupAndMarksAForcedUpdate)
{
    setNotices(json::array({updateNotice("f", "4.0", {{"updateCondition", 1}})}));
    manager_.requestNoticeList();
    ASSERT_TRUE(mainQueue_.runUntil([&] { return !popups_.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(popups_, std::vector<std::string>{"f"});
    EXPECT_EQ(forceStates_, 1);
    EXPECT_TRUE(manager_.isForceUpdateOn());
    // The request went out with the session's login state: after login.
    EXPECT_EQ(control().requestsTo("/drive/api/after/getnotices").size(), 1u);
}

// Runs hours in no time with a manual clock. It is made the shared one before the timer starts, so
// that the timer counts on it.
TEST_F(YVNoticeManagerTest, HourlyTimerRequestsEveryHourOnTheClock)
{
    platform::ManualClock clock;
    platform::Clock::setShared(&clock);
    setNotices(json::array({noticeJson("a")}));
    manager_.startRequestTimer();
    // Starting again must not add a second timer, which would send extra requests each hour.
    manager_.startRequestTimer();
    // One second short of the hour: nothing may have gone out, not even a request at the start.
    clock.advance(std::chrono::seconds(3599));
    mainQueue_.runPending();
    EXPECT_TRUE(control().requestsTo("/drive/api/after/getnotices").empty());
    for (int hour = 1; hour <= 2; ++hour) {
        // The first step adds the missing second (3599 + 1 = 3600), the second a full hour. The
        // total must equal the number of hours passed.
        clock.advance(std::chrono::seconds(hour == 1 ? 1 : 3600));
        ASSERT_TRUE(mainQueue_.runUntil(
            [&] { return control().requestsTo("/drive/api/after/getnotices").size() == std::size_t(hour); },
            std::chrono::seconds(20)));
    }
    mainQueue_.runPending();
    platform::Clock::setShared(nullptr);
}

// Without a notice nothing happens. With one, syncing is stopped before the update window opens,
// and a further start does neither while that window is open.
TEST_F(YVNoticeManagerTest, UpdateStartStopsSyncAndOpensOneUpdateWindow)
{
    manager_.downLoadAndInstall(std::nullopt);
    auto n = notice("u", {{"noticeType", 2},
                          {"updateVersion", "4.0"},
                          {"downloadLinkUrl", "https://a/p.deb"},
                          {"downloadLinkUrlBackup", "https://b/p.deb"}});
    manager_.downLoadAndInstall(n);
    manager_.downLoadAndInstall(n);
    EXPECT_EQ(calls_, (std::vector<std::string>{"stopSyncTask", "openUpdater https://a/p.deb https://b/p.deb"}));
}

} // namespace

namespace {

// Takes the launch's route, which works on the shared manager and not on the fixture's manager_.
// The recording window therefore has to be set on the shared one.
TEST_F(YVNoticeManagerTest, LaunchCheckReportsAForcedUpdateAndStartsItsDownload)
{
    setNotices(json::array({updateNotice("forced", "99.0",
                                         {{"updateCondition", 1},
                                          {"downloadLinkUrl", "https://a/p.deb"},
                                          {"downloadLinkUrlBackup", "https://b/p.deb"}})}));
    auto& shared = YVNoticeManager::shareNoticeManager();
    YVNoticeManager::Windows windows;
    windows.openUpdater = [this](const std::string& link, const std::string&) { calls_.push_back("updater " + link); };
    shared.setWindows(windows);
    auto neighbours = YVLaunchNeighbours::live();
    std::optional<std::optional<YVLaunchNeighbours::UpdateNotice>> answer;
    neighbours.getUpdateNoticeBeforeLogin(
        [&](std::optional<YVLaunchNeighbours::UpdateNotice> notice) { answer = notice; });
    ASSERT_TRUE(mainQueue_.runUntil([&] { return answer.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(*answer);
    EXPECT_TRUE((*answer)->forceUpdate);
    // The launch asks before any login.
    EXPECT_EQ(control().requestsTo("/drive/api/before/getnotices").size(), 1u);
    // Takes no notice: the one found by the check above is used, so the check has to come first.
    neighbours.downLoadAndInstall();
    EXPECT_EQ(calls_, std::vector<std::string>{"updater https://a/p.deb"});
    // The shared manager outlives this test and its window lambda holds this, so the windows are
    // emptied again.
    shared.setWindows({});
}

} // namespace

namespace {

// Follows the list from its placeholder through the loaded rows to the detail windows it opens,
// with the manager's unread count moving along.
TEST_F(YVNoticeManagerTest, NoticeListRowsBadgesAndTheDetailItOpens)
{
    setNotices(json::array({noticeJson("a", {{"startTime", 1765800000000.0}}), updateNotice("u", "4.0")}));
    std::vector<std::pair<std::string, bool>> opened;
    auto child = std::make_shared<YVDocument>("YVNoticeDetailDocumentType");
    // Stands in for opening the detail. It notes whether updating is enabled, and returns a
    // document the list can close later.
    YVNoticeListDocument list(manager_, [&](const YVNoticeModel& n, bool updateEnable) {
        opened.emplace_back(n.noticeUuid(), updateEnable);
        return child;
    });
    EXPECT_TRUE(list.showsPlaceholder());
    list.requestNoticeList();
    ASSERT_TRUE(mainQueue_.runUntil([&] { return list.numberOfRows() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(control().requestsTo("/drive/api/after/getnotices").size(), 1u);
    EXPECT_FALSE(list.showsPlaceholder());
    const auto first = list.row(0);
    // The prefix comes from the notice type: 1 gives "[Notices]", 2 gives "[Update]".
    EXPECT_EQ(first.title, "[Notices] t-a");
    EXPECT_TRUE(first.badge);
    EXPECT_EQ(list.row(1).title, "[Update] t-u");
    EXPECT_EQ(manager_.unReadNoticeCount(), 2);

    // Selections outside the two rows, below and above, are ignored.
    list.tableViewCellSelected(-1);
    list.tableViewCellSelected(7);
    EXPECT_TRUE(opened.empty());
    list.tableViewCellSelected(0);
    // A row can be opened again, but it is marked as read once: the count falls from 2 to 0 over
    // three selections.
    list.tableViewCellSelected(0);
    list.tableViewCellSelected(1);
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"a", false}, {"u", true}}));
    EXPECT_FALSE(list.row(0).badge);
    EXPECT_EQ(manager_.unReadNoticeCount(), 0);
    EXPECT_FALSE(badges_.back());
    // Closing the list also closes the detail it opened.
    list.close();
    EXPECT_FALSE(child->isOpen());

    // A failed answer leaves the placeholder.
    YVNoticeListDocument failed(manager_, nullptr);
    control().post("/notices", {{"notices", json::array()}, {"code", 500}});
    failed.requestNoticeList();
    // The condition never holds, so this runs the queue for the full half second and gives the
    // failed answer time to arrive before the check.
    mainQueue_.runUntil([&] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(failed.showsPlaceholder());
}

// The same moment is shown under two time zones to prove that the row uses the local day.
TEST_F(YVNoticeManagerTest, NoticeRowDateIsTheLocalStartDay)
{
    home_.setText("TZ", "Asia/Seoul");
    // Makes the C library read the changed TZ; without it the old zone could stay in use.
    tzset();
    // 2025-12-15 16:00 UTC is already the 16th in Seoul.
    EXPECT_EQ(YVNoticeListDocument::bind(notice("d", {{"startTime", 1765814400000.0}})).date, "2025.12.16");
    home_.setText("TZ", "UTC");
    tzset();
    EXPECT_EQ(YVNoticeListDocument::bind(notice("d", {{"startTime", 1765814400000.0}})).date, "2025.12.15");
}

} // namespace
