// The call frame of the blocking server facade: server time, bounded waits, and calls of many threads
// in flight at once, each with its own answer.
#include "tests/serverapi/facade/ServerFacadeFixture.h"

#include <future>
#include <thread>

using namespace facadetest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kServerTimePath = "/service/sync/getServerTime";

class ServerFacadeFrame : public ServerFacadeTest
{
};

TEST_F(ServerFacadeFrame, ServerTimeIsTheServersClockAndAnAnswerWithoutItIsAFailure)
{
    // Read before the facade's call, so that the time returned by it cannot lie earlier; the upper
    // bound leaves one minute for a slow run.
    const auto serverNow = control().get("/time").at("serverTime").get<std::int64_t>();
    const auto time = YVServerDataModel::getServerTime();
    ASSERT_TRUE(time);
    // Brought to milliseconds since 1970, the unit in which the service reports its time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
    EXPECT_GE(ms, serverNow);
    EXPECT_LT(ms, serverNow + 60'000);

    // A success answer that carries no time must not turn into 1970.
    control().addFault({.path = kServerTimePath, .code = 0, .times = 1});
    // The fault is good for one request and is used up here, so the next one meets its own fault.
    EXPECT_FALSE(YVServerDataModel::getServerTime());
    // A refused answer is a failure too.
    control().addFault({.path = kServerTimePath, .code = 2200, .message = "refused", .times = 1});
    EXPECT_FALSE(YVServerDataModel::getServerTime());
    // With both faults used up the call succeeds again: earlier failures leave nothing behind that
    // blocks it.
    EXPECT_TRUE(YVServerDataModel::getServerTime());
}

TEST_F(ServerFacadeFrame, AStalledAnswerEndsTheCallAtItsBound)
{
    // The bound is far below the 20 second delay of the answer, so the call can only end by giving
    // up.
    YVServerDataModel::setBlockingWaitBound(300ms);
    control().addFault({.path = kServerTimePath, .delayMs = 20'000, .times = 1});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(YVServerDataModel::getServerTime());
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower limit shows that the call did wait. The upper one stays under the delay, so it was
    // the bound and not the late answer that ended the call, with room for a slow machine.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 15s);
    // The stalled request still runs; the next call gets its own answer.
    YVServerDataModel::setBlockingWaitBound(std::nullopt);
    EXPECT_TRUE(YVServerDataModel::getServerTime());
}

TEST_F(ServerFacadeFrame, BlockingCallsOfManyThreadsInFlightAtOnceEachGetTheirOwnAnswer)
{
    constexpr int kThreads = 8;
    const auto root = rootKey();
    std::vector<std::string> folders;
    for (int i = 0; i < kThreads; ++i) {
        const auto folder = control().makeFolder(root, "folder-" + std::to_string(i)).at("resourceKey");
        // Folder i gets i + 1 files, so the eight listings have the sizes 1 to 8 and a mixed-up
        // answer shows in its length.
        control().makeFiles(folder, i + 1, "f" + std::to_string(i) + "-");
        folders.push_back(folder);
    }
    // Every listing waits on the server, so all of them are in flight together.
    control().addFault({.path = kResourceListPath, .delayMs = 300});
    // Declared after the folders and so destroyed before them. A future from std::async waits for
    // its thread when destroyed, so the keys outlive their readers even if an assertion ends the
    // test early.
    std::vector<std::future<std::optional<nlohmann::json>>> answers;
    for (int i = 0; i < kThreads; ++i)
        answers.push_back(std::async(std::launch::async, [&folders, i] {
            // The index is captured by value because the loop goes on changing it; the list of
            // keys is shared by reference and no longer changes.
            return YVServerDataModel::getResourceList(folders[i], std::int64_t{0}, nullptr);
        }));
    for (int i = 0; i < kThreads; ++i) {
        const auto list = answers[i].get();
        ASSERT_TRUE(list) << i;
        ASSERT_EQ(list->size(), static_cast<std::size_t>(i + 1)) << i;
        // Checks the owner of every entry as well, since the length alone would not reveal entries
        // of another folder.
        for (const auto& entry : *list)
            EXPECT_EQ(entry.at("parentKey"), folders[i]);
    }
}

} // namespace

namespace {

TEST_F(ServerFacadeFrame, StatisticsCookieRefreshAndWebDomainRunWithoutWaiting)
{
    // The user's name and number are put in place before the first call is made.
    YVUserDefaults::setObject("LastUsername", "ann");
    YVPreferences::setUserIDNum("100001");

    // The call time is stored before the request, whatever becomes of it.
    control().addFault({.path = "/stats/api/app", .httpStatus = 503, .times = 1});
    // Seconds as a floating-point number, to be comparable with the stored call time.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    YVServerDataModel::sendStatisticsRequst();
    EXPECT_GE(YVPreferences::getCallStatsAPITime(), before);
    // The call returns without waiting for its request, so the test polls until the service has
    // seen it.
    ASSERT_TRUE(yvtest::waitFor([this] { return !control().requestsTo("/stats/api/app").empty(); }));
    const auto statistics = control().requestsTo("/stats/api/app").at(0);
    EXPECT_EQ(statistics.host, "stats.kaltopemra.example");
    EXPECT_EQ(statistics.param("appType"), "yorvi");
    EXPECT_EQ(statistics.param("os"), "Mac");
    EXPECT_EQ(statistics.param("installedAppTypes"), "yorvi");
    // These values depend on the machine and the build, so only their presence is checked.
    for (const char* key : {"appVersion", "machineId", "modelName", "osVersion"})
        EXPECT_TRUE(statistics.param(key)) << key;

    // Either callback settles the promise, so a failure is reported as false instead of running
    // into the time limit.
    std::promise<bool> refreshed;
    YVServerDataModel::refreshCookieSuccess([&](const nlohmann::json&) { refreshed.set_value(true); },
                                            [&](const YVError&) { refreshed.set_value(false); });
    // Taken after the call without loss: the promise keeps a value set before its future is
    // fetched.
    auto outcome = refreshed.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(outcome.get());
    EXPECT_EQ(control().requestsTo("/api/token/expiretime/refresh").at(0).host, "auth.kaltopemra.example");
    // Without callbacks a failure is only logged.
    control().addFault({.path = "/api/token/expiretime/refresh", .httpStatus = 500, .times = 1});
    YVServerDataModel::refreshCookieSuccess(nullptr, nullptr);
    // Two requests, because the successful refresh above is still in the record.
    ASSERT_TRUE(yvtest::waitFor([this] { return control().requestsTo("/api/token/expiretime/refresh").size() == 2; }));

    YVServerDataModel::sendQobOpenWebDomain();
    // The domain reaches the user defaults only when the answer has been handled, so it is polled
    // for as well.
    EXPECT_TRUE(yvtest::waitFor([] {
        return YVUserDefaults::stringForKey("kQOBOpenWebDomain") ==
               std::optional<std::string>("access.example.invalid");
    }));

    // Unlike the calls above, this one hands its answer back as the return value, so there is
    // nothing to poll for.
    const auto filter = YVServerDataModel::getAdminFilterFileList("10000");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->at("extensions"), nlohmann::json::array({"exe"}));
    control().addFault({.path = "/admin/authapi/block/extension/get/", .prefix = true, .httpStatus = 500, .times = 1});
    // A failed request gives no filter, even though the same one was fetched just before.
    EXPECT_FALSE(YVServerDataModel::getAdminFilterFileList("10000"));
}

} // namespace
