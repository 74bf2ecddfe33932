// The drive API client against the local drive service over TLS: default headers, session cookies,
// every connector request with its exact method, host, path and parameters, and the result-code rule
// with its notifications.
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserInfo.h"
#include "app/serverapi/YVAPIConnector.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/keys/DMPublicOCClass.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <signal.h>

namespace {

using nlohmann::json;
using Success = YVAPIConnector::SuccessBlock;
using Failure = YVAPIConnector::FailureBlock;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kDriveHost(YVDeployHosts::kDriveAPIHost);
const std::string kAuthHost(YVDeployHosts::kAuthHost);
const std::string kLookupHost(YVDeployHosts::kDomainLookupHost);
const std::string kAdminHost(YVDeployHosts::kAdminAPIHost);
// The upload host is not a deploy constant: the session supplies it as "serverdomain", and the
// fixture sets it to this name.
const std::string kFileHost = "files.kaltopemra.example";

// What one request's callbacks reported.
struct Outcome
{
    // Can hold a JSON null, which is what a finished download reports; an unset optional means
    // that the success callback did not run.
    std::optional<json> answer;
    std::optional<YVError> error;
    // Counts both callbacks together. It stays 0 when the wait ran out, and a value above 1 means
    // that a request reported more than once.
    int calls = 0;
};

// Sends through `send` and waits (bounded) for its callback.
Outcome await(const std::function<void(Success, Failure)>& send)
{
    // Lives on the heap and is owned by the callbacks too. If the wait below runs out and await
    // returns, a late callback still writes into living memory instead of a dead stack frame.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        Outcome outcome;
    };
    auto shared = std::make_shared<Shared>();
    send(
        [shared](const json& answer) {
            std::lock_guard lock(shared->mutex);
            shared->outcome.answer = answer;
            ++shared->outcome.calls;
            shared->done.notify_all();
        },
        [shared](const YVError& error) {
            std::lock_guard lock(shared->mutex);
            shared->outcome.error = error;
            ++shared->outcome.calls;
            shared->done.notify_all();
        });
    std::unique_lock lock(shared->mutex);
    // The predicate covers a callback that ran before this line, even inside `send` itself: calls
    // is then already 1 and the wait ends at once. After 30 seconds the outcome goes back with
    // neither answer nor error, and the caller's checks fail.
    shared->done.wait_for(lock, std::chrono::seconds(30), [&] { return shared->outcome.calls > 0; });
    // Copied while the lock is still held. A second callback that comes after this point is not in
    // the copy.
    return shared->outcome;
}

// Counts the two session notifications as the main queue delivers them.
class NotificationCounter
{
public:
    NotificationCounter()
    {
        // The observers keep `this`. The atomic members make the class neither copyable nor
        // movable, so the pointer stays right for as long as the object lives.
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens_.push_back(center.addObserver(YVDReadOnlyLogoutNotification, [this](const auto&) { ++readOnly_; }));
        tokens_.push_back(center.addObserver(YVRrefreshCookieErrorNotification, [this](const auto&) { ++cookie_; }));
        tokens_.push_back(center.addObserver(kMarker, [this](const auto&) { ++markers_; }));
    }

    // Waits until everything posted on the main queue so far has been delivered, then takes the counts.
    std::pair<int, int> take()
    {
        // The marker counts only grow. The second call of take waits for markers_ to reach 2, so a
        // marker from an earlier call cannot end the wait too early.
        const int wanted = ++markersPosted_;
        // Posted behind whatever the requests have already posted. Once the marker arrives, the
        // earlier notifications have been counted, so a count of 0 means "none came" and not "none
        // yet".
        platform::NotificationCenter::defaultCenter().postOnMain(kMarker);
        EXPECT_TRUE(yvtest::waitFor([&] { return markers_.load() >= wanted; }));
        // Reading and zeroing are one step, so the next call sees only what was posted after this
        // one.
        return {readOnly_.exchange(0), cookie_.exchange(0)};
    }

private:
    static constexpr const char* kMarker = "YVTestMainQueueMarker";
    std::vector<platform::NotificationToken> tokens_;
    std::atomic<int> readOnly_{0};
    std::atomic<int> cookie_{0};
    std::atomic<int> markers_{0};
    // A plain int, because take is called from the test's own thread and no observer touches it.
    int markersPosted_ = 0;
};

// Orders by name, then by value, so that two lists compare without regard to the order on the
// wire. Repeated or extra parameters still make them differ.
Fields sorted(Fields fields)
{
    std::sort(fields.begin(), fields.end());
    return fields;
}

// Gives each test its own local service and sets the process-wide parts of the client around it:
// transport settings, domain configuration, location, cookies and login data. The constructor sets
// them and the destructor puts them back, because the singletons outlive the fixture.
class YVDriveAPIClientTest : public ::testing::Test
{
protected:
    // Maps each host name to the role the service plays for it. The lookup and the admin host
    // share the "admin" role, so the tests must compare the host as well as the path.
    YVDriveAPIClientTest()
        : service_(yvtest::LocalDriveServiceOptions{.dataFolder = data_.path() / "service",
                                                    .hosts = {{kDriveHost, "drive"},
                                                              {kFileHost, "file"},
                                                              {kAuthHost, "auth"},
                                                              {kLookupHost, "admin"},
                                                              {kAdminHost, "admin"}}})
    {
        // The tests use the deployed host names, so the shared transport needs the service's
        // settings before the first request goes out.
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        // Loads default sources, so that an environment left by an earlier test cannot prefix the
        // host names the checks expect.
        YVDomainConfig::load(YVDomainConfig::Sources{});
        YVAPIFactory::setupFactory(0);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        // fileConnector reads this entry with at(), which throws when the key is missing.
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", kFileHost}});
        YVLoginManager::defaultManager().setUserid("user1");
    }

    ~YVDriveAPIClientTest() override
    {
        // The service closes the connections the shared transport keeps open and ends.
        service_.stop();
        // The members still exist while this body runs. The service is stopped first, and the
        // transport loses the service's settings last.
        YVLoginCookieManager::clearCookies();
        YVLoginManager::defaultManager().clear();
        YVAPIFactory::setupFactory(0);
        platform::HttpTransport::shared().setSettings({});
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    // The one request the service logged since `after` (fails the test when there is not exactly one).
    yvtest::LoggedRequest onlyRequest(std::int64_t after)
    {
        const auto requests = control().requests(after);
        // EXPECT does not end the function, so the next line must cope with an empty list: calling
        // back() on it would be undefined. With several requests the last one is returned and the
        // test is marked as failed.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? yvtest::LoggedRequest{} : requests.back();
    }

    std::int64_t lastSeq()
    {
        // Used as a mark: a test takes the number just before it sends and later asks for the
        // requests after it. An empty log gives 0.
        const auto requests = control().requests();
        return requests.empty() ? 0 : requests.back().seq;
    }

    // A connector pointed at the upload server of the session, as the facade makes it.
    static std::unique_ptr<YVAPIConnector> fileConnector(int64_t location = 0)
    {
        // `location` is that of the item the request is about. The user's own location comes from
        // YVAPIFactory::setupFactory.
        auto connector = std::make_unique<YVAPIConnector>(std::nullopt, std::nullopt, std::nullopt, location);
        connector->setCMSServerInfo(YVLoginManager::defaultManager().cmsInfo().at("serverdomain"));
        return connector;
    }

    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-driveapi"};
    // Declared after data_ because its options use that folder. Members are destroyed in reverse
    // order, so the service is gone before its folder is.
    yvtest::LocalDriveService service_;
};

} // namespace

// Sends one request by each of three roads (GET, form POST, blocking) and expects the same headers
// on them. The fourth, the folder size request, builds a smaller set and is checked for what it
// must leave out.
TEST_F(YVDriveAPIClientTest, DefaultHeadersArePresentAndExactOnEveryKindOfRequest)
{
    // Double quotes are stripped from cookie names; values go as they are.
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"\"QEV_SES\"", "\"q1\""}});
    const std::string root = control().personalRootKey();
    auto& device = YVDevice::sharedDevice();
    const std::string agent = "KaltoPemraDrive-Pemra/" + device.appVersion() + " (OSX " + device.systemVersion() +
                              "; " + device.deviceModelName() + ")";
    // Compares the assembled text with the application's own first, so that a later mismatch
    // points at the header and not at the way the text is built.
    ASSERT_EQ(agent, YVCommonTool::userAgent());

    // The cookie string ends in "; "; HTTP drops the trailing blank of a field value on the wire.
    const auto expectDefaultHeaders = [&](const yvtest::LoggedRequest& request, const std::string& what) {
        const std::string guid = YVDevice::guid();
        // Upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12. Lower-case letters would
        // fail the match.
        EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
        EXPECT_EQ(request.header("User-Agent"), agent) << what;
        EXPECT_EQ(request.header("Cookie"), "PEMRA_SES=session-1; QEV_SES=\"q1\";") << what;
        EXPECT_EQ(request.header("UniqueKey"), guid) << what;
        // Repeats the guid of UniqueKey after the bar, so the two headers have to change together.
        EXPECT_EQ(request.header("YorviSvcType"), "Tavik/YV-EXVODIVERI Ver 0.1|" + guid) << what;
        EXPECT_EQ(request.header("trans-key"), DMPublicOCClass::sharedInstance().transactionGuid()) << what;
    };

    auto seq = lastSeq();
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(await([&](Success s, Failure f) { connector.sendGetServerTime(s, f); }).answer);
    expectDefaultHeaders(onlyRequest(seq), "GET");

    seq = lastSeq();
    control().addRoot("group", "Team", {{"groupId", "g1"}});
    // Taken again after the group was added, so that nothing from the setup can fall into the
    // range onlyRequest looks at.
    seq = lastSeq();
    EXPECT_TRUE(await([&](Success s, Failure f) { connector.syncSharelinkConfigGroupWithGroupId("g1", s, f); }).answer);
    expectDefaultHeaders(onlyRequest(seq), "form POST");

    seq = lastSeq();
    EXPECT_TRUE(connector.legacyInfoWithResouceKey(root));
    expectDefaultHeaders(onlyRequest(seq), "blocking request");

    // The size request carries none of them but the session cookie.
    seq = lastSeq();
    // This call takes its parameters as a ready query text with a leading "?", unlike the
    // connector calls, and returns the answer directly instead of through a callback.
    const auto size = YVHTTPNetWorkMannager::sharedManager().postFoldersRequestTotalSizeToUrl(
        connector.apiURL() + YVAPIFactory::postGetFolderSize(), "?sameDepth=false&resourceKey=" + root);
    ASSERT_TRUE(size);
    EXPECT_EQ((*size)["message"], "success");
    const auto sizeRequest = onlyRequest(seq);
    EXPECT_EQ(sizeRequest.path, "/service/file/getFolderSize");
    EXPECT_EQ(sizeRequest.paramValues("resourceKey"), std::vector<std::string>{root});
    EXPECT_EQ(sizeRequest.header("Cookie"), "PEMRA_SES=session-1; QEV_SES=\"q1\";");
    for (const char* name : {"User-Agent", "UniqueKey", "YorviSvcType", "trans-key"})
        EXPECT_FALSE(sizeRequest.header(name)) << name;
}

// The same connector sends before and after the reset, so the test fails if a connector keeps the
// headers it was made with.
TEST_F(YVDriveAPIClientTest, HeadersCarryAFreshGuidAfterReset)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    auto seq = lastSeq();
    EXPECT_TRUE(await([&](Success s, Failure f) { connector.sendGetServerTime(s, f); }).answer);
    const auto before = onlyRequest(seq).header("UniqueKey");

    YVDevice::resetGuid();
    seq = lastSeq();
    EXPECT_TRUE(await([&](Success s, Failure f) { connector.sendGetServerTime(s, f); }).answer);
    const auto after = onlyRequest(seq);
    // Both are optionals, and reading an empty one below would be undefined, so a missing header
    // has to end the test here.
    ASSERT_TRUE(before && after.header("UniqueKey"));
    EXPECT_NE(*before, *after.header("UniqueKey"));
    EXPECT_EQ(after.header("UniqueKey"), YVDevice::guid());
    EXPECT_EQ(after.header("YorviSvcType"), "Tavik/YV-EXVODIVERI Ver 0.1|" + YVDevice::guid());
}

TEST_F(YVDriveAPIClientTest, NoSessionCookieMeansNoCookieHeader)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    auto seq = lastSeq();
    EXPECT_TRUE(await([&](Success s, Failure f) { connector.sendGetServerTime(s, f); }).answer);
    // Sends once with the cookie first. A client that remembered its headers would then give
    // itself away after the logout.
    EXPECT_EQ(onlyRequest(seq).header("Cookie"), "PEMRA_SES=session-1;");

    // Logged out: the earlier user's cookie must not travel (the service is told to serve these routes
    // without a session).
    control().setSession({{"openPaths", {"/service/sync/getServerTime", "/service/file/getFileSize"}}});
    YVLoginCookieManager::clearCookies();
    seq = lastSeq();
    EXPECT_TRUE(await([&](Success s, Failure f) { connector.sendGetServerTime(s, f); }).answer);
    EXPECT_FALSE(onlyRequest(seq).header("Cookie"));
    // The size request puts its headers together on its own road, so a cookie left over there
    // would not show in the check above.
    seq = lastSeq();
    EXPECT_TRUE(YVHTTPNetWorkMannager::sharedManager().postFoldersRequestTotalSizeToUrl(
        connector.apiURL() + YVAPIFactory::postGetFilesSize(), "?sameDepth=false&resourceKey=none"));
    EXPECT_FALSE(onlyRequest(seq).header("Cookie"));

    // The next user's cookie only.
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "user2"}});
    seq = lastSeq();
    EXPECT_TRUE(await([&](Success s, Failure f) { connector.sendGetServerTime(s, f); }).answer);
    EXPECT_EQ(onlyRequest(seq).header("Cookie"), "PEMRA_SES=user2;");
}

// The certificate check must fail before any part of the request is sent. The error has to be a
// TLS failure of NSURLErrorDomain, whose codes run from -1200 down to -1206; the exact one is left
// open.
TEST_F(YVDriveAPIClientTest, ACertificateForAnotherHostNameIsRefused)
{
    const auto seq = lastSeq();
    const auto outcome = await([&](Success s, Failure f) {
        YVHTTPNetWorkMannager::sharedManager().sendGetRequestToUrl("https://drive-api.other-company.example/x", {}, {},
                                                                   s, f);
    });
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, "NSURLErrorDomain");
    EXPECT_LE(outcome.error->code, -1200);
    EXPECT_GE(outcome.error->code, -1206);
    EXPECT_TRUE(control().requests(seq).empty()) << "nothing may reach a peer that failed the check";
}

// Sends the connector's requests from a table and compares method, host, path, location and
// parameters with what the service logged. Two requests that do not fit the table follow it: one
// needs a number from an earlier answer, the other has a raw body.
TEST_F(YVDriveAPIClientTest, EveryRequestArrivesExactlyAndIsRuledOn)
{
    const std::string root = control().personalRootKey();
    const std::string folder = control().makeFolder(root, "docs")["resourceKey"];
    const std::string fileA = control().makeFile(folder, "a.txt", "hello")["resourceKey"];
    const std::string fileB = control().makeFile(folder, "b.txt", "world")["resourceKey"];
    // The rows change what is stored, so the moved and the deleted file are separate ones. The
    // files that other rows use stay where they are.
    const std::string moved = control().makeFile(root, "moved.txt", "m")["resourceKey"];
    const std::string doomed = control().makeFile(root, "doomed.txt", "d")["resourceKey"];
    const std::string group = "g1";
    control().addRoot("group", "Team", {{"groupId", group}});
    // "g2" exists to be given up, which leaves "g1" whole for the link settings row.
    control().addRoot("group", "Old team", {{"groupId", "g2"}});
    const auto shared = control().addRoot("shared", "From Ann", {{"ownership", "W"}});
    const std::string sharedKey = shared["root"]["rootKey"];
    // A second shared folder, because the first is needed for the settings row and the leave row.
    const auto canceled = control().addRoot("shared", "To cancel", {{"ownership", "W"}});
    const std::string cancelShareNo = std::to_string(canceled["root"]["shareNo"].get<int64_t>());
    // These feed the "cancel share" row: "ann" becomes ownerid and "77" both owneridx and useridx,
    // while userid is the "user1" set by the fixture.
    YVPreferences::addUsername("ann");
    YVUserInfo::singleUserInfo().setUseridx("77");

    // The user's own location is 3; the connector's (the item's) is 5.
    YVAPIFactory::setupFactory(3);
    // Two different numbers, so that a request which takes the wrong one of the two locations is
    // noticed. With equal values the mix-up would pass.
    constexpr long kItem = 5;
    constexpr long kUser = 3;
    // Makes a temporary that is gone as soon as the send call returns, possibly before the
    // callback runs. A send must therefore not need its connector afterwards.
    const auto drive = [] { return YVAPIConnector(std::nullopt, std::nullopt, std::nullopt, kItem); };
    const auto files = [] { return fileConnector(kItem); };
    // Names have to be sent composed: "e" followed by CC 81 becomes the single letter C3 A9. The
    // "make folder" row passes the first form and expects the second.
    const std::string decomposedName = "Cafe\xCC\x81.txt"; // "Café" with a combining accent
    const std::string precomposedName = "Caf\xC3\xA9.txt";

    struct Case
    {
        const char* name;
        std::function<void(Success, Failure)> send;
        const char* method;
        std::string host;
        const char* path;
        // The location the service logged, with -1 where the request carries none. The expected
        // path is written without it.
        long rl;
        // The complete list: a parameter too many fails the row just as a missing one does. Values
        // are text, as they are on the wire.
        Fields params;
    };
    // The order matters, as the rows share one service. The link is read after it was made, the
    // lock is queried between lock and unlock, and the shared folder's settings are read before it
    // is left. The refresh comes last because its answer replaces the session cookie, while the
    // loop expects "session-1" on each row. An absent share number is sent as "0", and an absent
    // cursor is left out.
    const Case cases[] = {
        {"server time",
         [&](Success s, Failure f) { drive().sendGetServerTime(s, f); },
         "GET",
         kDriveHost,
         "/service/sync/getServerTime",
         kUser,
         {}},
        {"resource list",
         [&](Success s, Failure f) { drive().sendResourceList(root, std::nullopt, s, f); },
         "GET",
         kDriveHost,
         "/service/sync/resource/list",
         kItem,
         {{"limit", "2000"}, {"resourceKey", root}}},
        {"resource list with cursor",
         [&](Success s, Failure f) { drive().sendResourceList(root, "c1", s, f); },
         "GET",
         kDriveHost,
         "/service/sync/resource/list",
         kItem,
         {{"cursor", "c1"}, {"limit", "2000"}, {"resourceKey", root}}},
        {"update list",
         [&](Success s, Failure f) { drive().sendUpdateListV2Reqquest(root, 1000, 0, 1000, s, f); },
         "GET",
         kDriveHost,
         "/service/v2/sync/updateList",
         kItem,
         {{"baseTime", "1000"}, {"pagingRow", "1000"}, {"resourceKey", root}, {"startNum", "0"}}},
        {"shared folders",
         [&](Success s, Failure f) { drive().sendSharedList("name", "asc", 0, 200, s, f); },
         "GET",
         kDriveHost,
         "/service/shared/list",
         -1,
         {{"order", "asc"}, {"pagingRow", "200"}, {"sort", "name"}, {"startNum", "0"}}},
        {"sharing folders",
         [&](Success s, Failure f) { drive().sendShareList("update", "asc", 0, 1000, s, f); },
         "GET",
         kDriveHost,
         "/service/share/list",
         -1,
         {{"order", "asc"}, {"pagingRow", "1000"}, {"sort", "update"}, {"startNum", "0"}}},
        {"sub-folders",
         [&](Success s, Failure f) { drive().sendFolderListRequest(root, 0, 1000, s, f); },
         "GET",
         kDriveHost,
         "/service/sync/folder/list",
         kItem,
         {{"pagingRow", "1000"}, {"resourceKey", root}, {"startNum", "0"}}},
        {"shared drives",
         [&](Success s, Failure f) { drive().sendPublicFolderListSuccess(s, f); },
         "GET",
         kDriveHost,
         "/service/addon/public-group/list",
         -1,
         {{"includeOfficeFolder", "1"}}},
        {"lock",
         [&](Success s, Failure f) { drive().sendLockFile(fileA, s, f); },
         "GET",
         kDriveHost,
         "/service/file/lock",
         kItem,
         {{"resourceKey", fileA}}},
        {"lock information",
         [&](Success s, Failure f) { drive().getLockInfoRequest(fileA, s, f); },
         "GET",
         kDriveHost,
         "/service/file/getLockInfo",
         kItem,
         {{"resourceKey", fileA}}},
        {"unlock",
         [&](Success s, Failure f) { drive().sendUnlockFile(fileA, s, f); },
         "GET",
         kDriveHost,
         "/service/file/unlock",
         kItem,
         {{"resourceKey", fileA}}},
        {"create link",
         [&](Success s, Failure f) { drive().syncCreateLinkShareWithRsk(fileA, "view", s, f); },
         "GET",
         kDriveHost,
         "/service/shareLink/owner/create",
         kItem,
         {{"linkType", "view"}, {"resourceKey", fileA}}},
        {"read link",
         [&](Success s, Failure f) { drive().getShareLinkWithResourceKey(fileA, std::nullopt, s, f); },
         "GET",
         kDriveHost,
         "/service/shareLink/owner/get",
         kItem,
         {{"resourceKey", fileA}, {"shareNo", "0"}}},
        {"domain link settings",
         [&](Success s, Failure f) { drive().syncShareLinkConfigPersonal(fileA, s, f); },
         "GET",
         kDriveHost,
         "/service/config/domain/get",
         kUser,
         {{"resourceKey", fileA}}},
        {"shared link settings",
         [&](Success s, Failure f) { drive().syncShareLinkConfigShared(sharedKey, s, f); },
         "GET",
         kDriveHost,
         "/service/shared/get",
         kItem,
         {{"resourceKey", sharedKey}}},
        {"group link settings",
         [&](Success s, Failure f) { drive().syncSharelinkConfigGroupWithGroupId(group, s, f); },
         "POST",
         kDriveHost,
         "/service/group/get",
         kItem,
         {{"groupId", group}}},
        {"give up a group",
         [&](Success s, Failure f) { drive().relievePermissionWithPermissionId("p9", "g2", s, f); },
         "POST",
         kDriveHost,
         "/service/v2/group/permission/delete",
         -1,
         {{"groupId", "g2"}, {"permissionId", "p9"}}},
        {"cancel share",
         [&](Success s, Failure f) { drive().cancelShareWithShareno(cancelShareNo, s, f); },
         "POST",
         kDriveHost,
         "/service/share/cancel",
         kItem,
         {{"ownerid", "ann"},
          {"owneridx", "77"},
          {"shareNo", cancelShareNo},
          {"shareType", "N"},
          {"userid", "user1"},
          {"useridx", "77"}}},
        {"leave share",
         [&](Success s, Failure f) { drive().removeShareByResourceKey(sharedKey, s, f); },
         "GET",
         kDriveHost,
         "/service/shared/leave",
         kItem,
         {{"resourceKey", sharedKey}}},
        {"make folder",
         [&](Success s, Failure f) { files()->sendMakeFolder(root, decomposedName, s, f); },
         "GET",
         kFileHost,
         "/file/mkdir.api",
         kItem,
         {{"resourceKey", root}, {"resourceName", precomposedName}}},
        {"copy",
         [&](Success s, Failure f) { files()->sendFileCopy(fileB, root, "b copy.txt", true, s, f); },
         "GET",
         kFileHost,
         "/file/copy.api",
         kItem,
         {{"overWrite", "1"}, {"resourceKey", fileB}, {"resourceName", "b copy.txt"}, {"toParentKey", root}}},
        {"move",
         [&](Success s, Failure f) { files()->sendFileMove(moved, folder, "moved.txt", false, s, f); },
         "GET",
         kFileHost,
         "/file/move.api",
         kItem,
         {{"overwrite", "false"}, {"resourceKey", moved}, {"resourceName", "moved.txt"}, {"toParentKey", folder}}},
        {"delete",
         [&](Success s, Failure f) { files()->sendFileDelete(doomed, "normal", "all", true, s, f); },
         "GET",
         kFileHost,
         "/file/delete.api",
         kItem,
         {{"deleteType", "normal"}, {"forceDelete", "true"}, {"notify", "all"}, {"resourceKey", doomed}}},
        {"filter list",
         [&](Success s, Failure f) { drive().sendAdminForFilterFileList("10000", s, f); },
         "GET",
         kLookupHost,
         "/admin/authapi/block/extension/get/10000",
         -1,
         {}},
        {"access domain",
         [&](Success s, Failure f) { drive().sendQobOpenDomain("100001", s, f); },
         "GET",
         kAdminHost,
         "/admin/api/find/accessDomain",
         -1,
         {{"userIdNo", "100001"}}},
        {"transfer code",
         [&](Success s, Failure f) { drive().sendGetTokenCodeRequestSuccess(s, f); },
         "GET",
         kAuthHost,
         "/a/login/transfer/getCode",
         -1,
         {}},
        {"refresh session",
         [&](Success s, Failure f) {
             // A named connector, because the refresh address has to be set on the same object
             // that then sends the request.
             auto connector = drive();
             connector.setRefreshCookieAddress();
             connector.refreshCookieFromServerSuccess(s, f);
         },
         "GET",
         kAuthHost,
         "/api/token/expiretime/refresh",
         -1,
         {}},
    };
    for (const auto& c : cases) {
        // Taken afresh for each row, so that onlyRequest also proves that one call made exactly
        // one request.
        const auto seq = lastSeq();
        const auto outcome = await(c.send);
        EXPECT_EQ(outcome.calls, 1) << c.name;
        // The service really carries the request out, so a key or number from the setup that does
        // not fit shows up here as an error.
        EXPECT_TRUE(outcome.answer) << c.name << ": " << (outcome.error ? outcome.error->description() : "");
        const auto request = onlyRequest(seq);
        EXPECT_EQ(request.method, c.method) << c.name;
        EXPECT_EQ(request.host, c.host) << c.name;
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.rl, c.rl) << c.name;
        EXPECT_EQ(sorted(request.params), sorted(c.params)) << c.name;
        EXPECT_EQ(request.status, 200) << c.name;
        EXPECT_EQ(request.header("UniqueKey"), YVDevice::guid()) << c.name;
        EXPECT_EQ(request.header("Cookie"), "PEMRA_SES=session-1;") << c.name;
        EXPECT_TRUE(request.header("trans-key")) << c.name;
    }

    // A share link is deleted by its number, sent as a number.
    const auto link = await([&](Success s, Failure f) { drive().syncCreateLinkShareWithRsk(fileB, "view", s, f); });
    ASSERT_TRUE(link.answer);
    const int64_t shareNo = (*link.answer)["result"]["shareNo"];
    auto before = lastSeq();
    const auto deleted =
        await([&](Success s, Failure f) { drive().deleteShareLinkWithResourceKey(fileB, shareNo, s, f); });
    EXPECT_TRUE(deleted.answer);
    const auto deleteRequest = onlyRequest(before);
    EXPECT_EQ(deleteRequest.path, "/service/shareLink/owner/delete");
    // Deleting carries the item's location, 5, as creating the link did.
    EXPECT_EQ(deleteRequest.rl, kItem);
    EXPECT_EQ(sorted(deleteRequest.params), sorted({{"resourceKey", fileB}, {"shareNo", std::to_string(shareNo)}}));

    // The file list of folders posts their keys as the raw body with the paging in the query.
    const auto seq = lastSeq();
    const auto list = await([&](Success s, Failure f) {
        YVAPIConnector(std::nullopt, std::nullopt, std::nullopt, kItem)
            .sendPostFilesListRequest({folder, root}, 0, 1000, s, f);
    });
    ASSERT_TRUE(list.answer);
    // This answer has its code as text, "0", where the upload answers carry a number. Comparing it
    // with the number 0 would fail.
    EXPECT_EQ((*list.answer)["code"], "0");
    EXPECT_FALSE((*list.answer)["result"]["fileList"].empty());
    const auto request = onlyRequest(seq);
    EXPECT_EQ(request.method, "POST");
    // The location here is the user's 3, although the connector was made with 5: the list may name
    // folders from different places, as the two keys here do. The raw path is compared because it
    // still contains the location.
    EXPECT_EQ(request.rawPath, "/service/rl/3/sync/file/list");
    // Compared as raw text, so unlike in the table the order of the two parameters counts.
    EXPECT_EQ(request.query, "startNum=0&pagingRow=1000");
    // One resourceKey per folder, in the order of the list that was passed in.
    EXPECT_EQ(request.bodyHead, "resourceKey=" + folder + "&resourceKey=" + root);
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
}

// Checks the rules that turn an answer into success or failure, one connector call after another.
// Most faults are set for a single use, so each affects just the request that follows it.
TEST_F(YVDriveAPIClientTest, AnswersAreRuledOn)
{
    const std::string root = control().personalRootKey();
    YVAPIConnector drive(std::nullopt, std::nullopt, std::nullopt);

    // Making a folder that exists is success; the same code elsewhere fails with the server's message.
    auto made = await([&](Success s, Failure f) { fileConnector()->sendMakeFolder(root, "docs", s, f); });
    ASSERT_TRUE(made.answer);
    made = await([&](Success s, Failure f) { fileConnector()->sendMakeFolder(root, "docs", s, f); });
    ASSERT_TRUE(made.answer) << "already exists";
    // A code other than 0 in a successful answer proves that the service did refuse the second
    // folder and that the connector turned the refusal into success.
    EXPECT_NE((*made.answer)["code"], 0);
    control().addFault({.path = "/file/copy.api", .code = 1008, .message = "exists", .times = 1});
    const auto copy = await([&](Success s, Failure f) { fileConnector()->sendFileCopy(root, root, "x", false, s, f); });
    ASSERT_TRUE(copy.error);
    EXPECT_EQ(copy.error->code, 1008);
    // The server's message comes first and more text, starting with a brace, follows directly, so
    // only the beginning can be compared.
    EXPECT_TRUE(copy.error->domain.starts_with("exists{"));
    EXPECT_EQ(copy.error->userInfo->at(YVAPIConnector::YVAPIConnectorResponseCustomErrorKey), true);

    // Keys that are the null value never leave the client.
    const auto seq = lastSeq();
    // The second key is absent. The text of the error is fixed and does not say which key was
    // missing.
    const auto nullKey =
        await([&](Success s, Failure f) { fileConnector()->sendFileCopy(root, std::nullopt, "x", false, s, f); });
    ASSERT_TRUE(nullKey.error);
    EXPECT_EQ(nullKey.error->domain, "resourceKey is null");
    EXPECT_EQ(nullKey.error->code, -1);
    EXPECT_TRUE(control().requests(seq).empty());

    // Update list: a code other than "0" fails with the message and code.
    control().addFault(
        {.path = "/service/v2/sync/updateList", .code = 1003, .codeAsText = true, .message = "m", .times = 1});
    // The fault sends its code as the text "1003", and the error must carry the number 1003. Here
    // the domain is the bare message, with nothing added as in the copy above.
    const auto update =
        await([&](Success s, Failure f) { drive.sendUpdateListV2Reqquest(root, 1, std::nullopt, std::nullopt, s, f); });
    ASSERT_TRUE(update.error);
    EXPECT_EQ(update.error->domain, "m");
    EXPECT_EQ(update.error->code, 1003);

    // A token answer without "returnCode" "00" is a failure.
    control().addFault({.path = "/a/login/transfer/getCode", .code = 0, .times = 1});
    const auto token = await([&](Success s, Failure f) { drive.sendGetTokenCodeRequestSuccess(s, f); });
    ASSERT_TRUE(token.error);
    EXPECT_TRUE(token.error->domain.starts_with("request token failed"));
    EXPECT_EQ(token.error->code, -1);

    // Transport failures: a server error status and a dropped connection.
    control().addFault({.path = "/service/sync/getServerTime", .httpStatus = 500, .times = 1});
    const auto status = await([&](Success s, Failure f) { drive.sendGetServerTime(s, f); });
    ASSERT_TRUE(status.error);
    // -1011 is the URL loading code for a bad server response. The HTTP status itself is not
    // passed on as the error code.
    EXPECT_EQ(status.error->code, -1011);
    // (The transport may retry once on a fresh connection, so the fault stays until cleared.)
    control().addFault({.path = "/service/sync/getServerTime", .drop = true});
    const auto dropped = await([&](Success s, Failure f) { drive.sendGetServerTime(s, f); });
    control().clearFaults();
    ASSERT_TRUE(dropped.error);
    // -1005 is the URL loading code for a lost connection.
    EXPECT_EQ(dropped.error->code, -1005);

    // The blocking legacy information gives nothing for any failure.
    EXPECT_TRUE(drive.legacyInfoWithResouceKey(root));
    control().addFault({.path = "/service/addon/file/getLegacyInfo", .code = 1003, .times = 1});
    EXPECT_FALSE(drive.legacyInfoWithResouceKey(root));
}

// A pooled connection that dies after the service acted, before any answer byte: the transport sends
// the request again by itself. Reads may be repeated; a copy must not be, so it goes out alone.
TEST_F(YVDriveAPIClientTest, ACopyIsNeverSentTwiceWhileAReadIsRepeated)
{
    const std::string root = control().personalRootKey();
    const std::string file = control().makeFile(root, "once.txt", "x")["resourceKey"];
    YVAPIConnector drive(std::nullopt, std::nullopt, std::nullopt);

    // Leave a connection idle in the pool for each host.
    ASSERT_TRUE(await([&](Success s, Failure f) { drive.sendGetServerTime(s, f); }).answer);
    // The copy goes to another host than the time request, so it needs its own warm connection. On
    // a new connection the resend after a dead pooled one would not be put to the test.
    ASSERT_TRUE(await([&](Success s, Failure f) {
                    fileConnector()->sendFileCopy(file, root, "warm.txt", false, s, f);
                }).answer);

    // Taken after the warm-up, so that the copy to "warm.txt" does not count.
    auto seq = lastSeq();
    control().addFault({.path = "/file/copy.api", .actThenDrop = true, .times = 1});
    const auto copy =
        await([&](Success s, Failure f) { fileConnector()->sendFileCopy(file, root, "copied.txt", false, s, f); });
    // The caller gets an error although the copy was made. An error from a copy therefore does not
    // prove that nothing happened on the service.
    EXPECT_TRUE(copy.error) << "the service acted but never answered";
    EXPECT_EQ(control().requestsTo("/file/copy.api", seq).size(), 1u);
    EXPECT_TRUE(control().itemAtPath(root, "copied.txt")) << "done exactly once";

    seq = lastSeq();
    // Works a single time, so the repeated request gets a normal answer. The log then holds 2
    // requests, the dropped one and the answered one.
    control().addFault({.path = "/service/sync/getServerTime", .actThenDrop = true, .times = 1});
    const auto time = await([&](Success s, Failure f) { drive.sendGetServerTime(s, f); });
    EXPECT_TRUE(time.answer) << "re-sent on a new connection";
    EXPECT_EQ(control().requestsTo("/service/sync/getServerTime", seq).size(), 2u);
}

// Sends session and migration codes straight through the network manager, below the connector's
// own rules, and checks both the callback and the notifications. The three roads differ for the
// same code, so the table lists them separately.
TEST_F(YVDriveAPIClientTest, SessionAndMigrationCodesPostTheirNotifications)
{
    // Must exist before the first request, as it counts only what is posted while it observes.
    NotificationCounter notifications;
    const std::string root = control().personalRootKey();
    auto& client = YVHTTPNetWorkMannager::sharedManager();
    const std::string driveURL = yvtest::LocalDriveService::url(kDriveHost, "/service/sync/getServerTime");
    const std::string groupURL = yvtest::LocalDriveService::url(kDriveHost, "/service/group/get");
    const std::string moveURL = yvtest::LocalDriveService::url(kFileHost, YVAPIFactory::moveCommandPath());
    const std::string mkdirURL = yvtest::LocalDriveService::url(kFileHost, YVAPIFactory::mkcolCommandPath());

    struct Case
    {
        const char* name;
        int code;
        std::string url;
        std::string path;
        char kind; // 'G' GET, 'P' form POST, 'B' blocking
        // Null means that the answer has to reach the success callback in spite of its code.
        // Blocking rows leave it null because they report no error for these codes.
        const char* errorDomain;
        int readOnly;
        int cookie;
    };
    // 1998 and 2003 post the read-only logout, except for 1998 on a move sent by GET with
    // callbacks; the blocking move does post it. 2001 posts the cookie notification except on the
    // ".api" path, where the callback still gets "Cookie Error". 2002 posts it on that path too,
    // as the last row shows. 1999 and 2000 lie between the handled codes and go through as
    // ordinary answers.
    const Case cases[] = {
        {"GET 1998", 1998, driveURL, "/service/sync/getServerTime", 'G', "IDC migration", 1, 0},
        {"GET 2003", 2003, driveURL, "/service/sync/getServerTime", 'G', "IDC migration", 1, 0},
        {"GET move 1998", 1998, moveURL, "/file/move.api", 'G', nullptr, 0, 0},
        {"GET 2001", 2001, driveURL, "/service/sync/getServerTime", 'G', "Cookie Error", 0, 1},
        {"GET .api 2001", 2001, mkdirURL, "/file/mkdir.api", 'G', "Cookie Error", 0, 0},
        {"GET 2002", 2002, driveURL, "/service/sync/getServerTime", 'G', "Cookie Error", 0, 1},
        {"GET 1999", 1999, driveURL, "/service/sync/getServerTime", 'G', nullptr, 0, 0},
        {"GET 2000", 2000, driveURL, "/service/sync/getServerTime", 'G', nullptr, 0, 0},
        {"POST 1998", 1998, groupURL, "/service/group/get", 'P', "IDC migration", 1, 0},
        {"POST 2001", 2001, groupURL, "/service/group/get", 'P', "Cookie Error", 0, 1},
        {"POST 2002", 2002, groupURL, "/service/group/get", 'P', "Cookie Error", 0, 1},
        {"blocking 2003", 2003, driveURL, "/service/sync/getServerTime", 'B', nullptr, 1, 0},
        {"blocking move 1998", 1998, moveURL, "/file/move.api", 'B', nullptr, 1, 0},
        {"blocking 2001", 2001, driveURL, "/service/sync/getServerTime", 'B', nullptr, 0, 1},
        {"blocking .api 2001", 2001, mkdirURL, "/file/mkdir.api", 'B', nullptr, 0, 0},
        {"blocking 2002", 2002, mkdirURL, "/file/mkdir.api", 'B', nullptr, 0, 1},
    };
    for (const auto& c : cases) {
        // Valid for one request, so that the next row starts clean and sets its own code.
        control().addFault({.path = c.path, .code = c.code, .times = 1});
        Outcome outcome;
        if (c.kind == 'B') {
            // The blocking road hands back the parsed answer with its code and sets no error. Its
            // caller has to look at the code itself; only the notifications are the client's work.
            const auto result = client.sendSyncRequestWithRequest(client.requestWithMethod("GET", c.url, {}));
            ASSERT_TRUE(result) << c.name;
            EXPECT_FALSE(result->error) << c.name;
            ASSERT_TRUE(result->reslut) << c.name;
            EXPECT_EQ((*result->reslut)["code"], c.code) << c.name;
            EXPECT_EQ(result->httpCode, 200) << c.name;
        } else if (c.kind == 'G') {
            outcome = await([&](Success s, Failure f) { client.sendGetRequestToUrl(c.url, {}, {}, s, f); });
        } else {
            outcome = await([&](Success s, Failure f) {
                client.sendPostRequestToUrl(c.url, {{"groupId", "g"}}, {}, s, f);
            });
        }
        if (c.kind != 'B') {
            EXPECT_EQ(outcome.calls, 1) << c.name;
            if (c.errorDomain) {
                ASSERT_TRUE(outcome.error) << c.name;
                EXPECT_EQ(outcome.error->domain, c.errorDomain) << c.name;
                EXPECT_EQ(outcome.error->code, c.code) << c.name;
            } else {
                EXPECT_TRUE(outcome.answer) << c.name;
            }
        }
        // Also empties the counters, so a notification is charged to the row that caused it.
        const auto [readOnly, cookie] = notifications.take();
        EXPECT_EQ(readOnly, c.readOnly) << c.name;
        EXPECT_EQ(cookie, c.cookie) << c.name;
    }

    // Through the connector a move answered 1998 does not log the user out; the connector's own rule then
    // reports the code to the caller.
    control().addFault({.path = "/file/move.api", .code = 1998, .times = 1});
    const auto move = await([&](Success s, Failure f) { fileConnector(4)->sendFileMove(root, root, "x", true, s, f); });
    ASSERT_TRUE(move.error);
    // The "GET move 1998" row gave this same code to the success callback; it is the connector
    // that makes it a failure and adds the user info.
    EXPECT_EQ(move.error->code, 1998);
    EXPECT_TRUE(move.error->hasUserInfo());
    EXPECT_EQ(notifications.take(), std::make_pair(0, 0));
}

TEST_F(YVDriveAPIClientTest, RotatedSessionCookiesAreTakenFromDriveAnswersOnly)
{
    YVAPIConnector drive(std::nullopt, std::nullopt, std::nullopt);
    control().addFault({.path = "/file/mkdir.api", .setCookies = {"PEMRA_SES=foreign; Path=/"}, .times = 1});
    // The outcome is dropped on purpose: only the effect on the stored cookie counts here.
    await([&](Success s, Failure f) { fileConnector()->sendMakeFolder(control().personalRootKey(), "x", s, f); });
    // The answer came from the file host, so its PEMRA_SES must not replace the stored one.
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "session-1");

    // Two cookies with attributes. The stored value has to be "rotated" alone, without the "Path"
    // and "Secure" that follow it.
    control().addFault({.path = "/service/sync/getServerTime",
                        .setCookies = {"PEMRA_SES=rotated; Path=/; Secure", "language=ko; Path=/"},
                        .times = 1});
    EXPECT_TRUE(await([&](Success s, Failure f) { drive.sendGetServerTime(s, f); }).answer);
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "rotated");
    EXPECT_FALSE(YVLoginCookieManager::cookieForType(YVCookieTypeLanguage)) << "only the session cookie is taken";
    // The fault stood for a server that rotated its session: the service now wants the new value.
    control().setSession({{"value", "rotated"}});

    // The refresh on the auth host hands out the next session value.
    drive.setRefreshCookieAddress();
    // The request has to carry the "rotated" value the service was just told to expect. The new
    // value is then read from the service, since the service chooses it.
    EXPECT_TRUE(await([&](Success s, Failure f) { drive.refreshCookieFromServerSuccess(s, f); }).answer);
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes),
              control().session()["value"].get<std::string>());
}

TEST_F(YVDriveAPIClientTest, UploadsDownloadsAndCancelAll)
{
    auto& client = YVHTTPNetWorkMannager::sharedManager();
    const std::string root = control().personalRootKey();
    const std::string fileKey = control().makeFile(root, "a.bin", "content of a")["resourceKey"];

    // The multipart upload: fields and the file part "file", with the default headers.
    const auto local = data_.path() / "up.txt";
    yvtest::writeFile(local, "uploaded bytes");
    auto seq = lastSeq();
    // A plain local without a lock will do, because this upload runs its callback before it
    // returns. The requests that answer later go through await instead.
    Outcome upload;
    client.sendFileRequestToUrl(
        yvtest::LocalDriveService::url(kFileHost, "/file/upload.api"),
        {{"toParentKey", root}, {"resourceName", "up.txt"}, {"writeMode", "overwrite"}}, {}, local,
        [&](const json& answer) { upload.answer = answer, ++upload.calls; },
        [&](const YVError& error) { upload.error = error, ++upload.calls; });
    EXPECT_EQ(upload.calls, 1) << "the upload returns after its callback ran";
    ASSERT_TRUE(upload.answer);
    EXPECT_EQ((*upload.answer)["code"], 0);
    const auto sent = onlyRequest(seq);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.param("resourceName"), "up.txt");
    const auto part =
        std::find_if(sent.parts.begin(), sent.parts.end(), [](const auto& p) { return p.name == "file"; });
    // Ends the test when there is no such part, since the next line would read past the end of the
    // list.
    ASSERT_NE(part, sent.parts.end());
    EXPECT_EQ(part->fileName, "up.txt");
    // The length of "uploaded bytes": 8 letters, a space and 5 letters.
    EXPECT_EQ(part->size, 14);
    EXPECT_TRUE(sent.header("UniqueKey"));

    // A download replaces the destination; an error status leaves it alone.
    const auto destination = data_.path() / "down.bin";
    const std::string downloadURL = yvtest::LocalDriveService::url(kFileHost, "/file/download.api");
    // Writes to the same destination each time, so that the failed download below can be checked
    // against the content of the good one.
    const auto download = [&](const std::string& key, const std::string& description) {
        return await([&](Success s, Failure f) {
            client.downloadFileRequestToUrl(downloadURL, {{"resourceKey", key}}, {}, destination, description, s, f);
        });
    };
    const auto fetched = download(fileKey, "");
    ASSERT_TRUE(fetched.answer);
    // The content goes to the file, so the answer is a JSON null and not an unset value.
    EXPECT_TRUE(fetched.answer->is_null());
    EXPECT_EQ(yvtest::readFile(destination), "content of a");
    const auto missing = download("no-such-key", "");
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, -1011);
    EXPECT_EQ(yvtest::readFile(destination), "content of a");

    // Cancel all stops downloads but the update package's, and lets plain requests run to their end.
    control().addFault({.path = "/file/download.api", .delayMs = 1500, .times = 2});
    control().addFault({.path = "/service/sync/getServerTime", .delayMs = 1500, .times = 1});
    seq = lastSeq();
    // Each await blocks, so each request gets a thread of its own. The order is fixed for the
    // checks below: 0 is the ordinary download, 1 the package, 2 the plain request.
    std::vector<std::future<Outcome>> running;
    running.push_back(std::async(std::launch::async, [&] { return download(fileKey, "other"); }));
    running.push_back(std::async(std::launch::async, [&] {
        return await([&](Success s, Failure f) {
            client.downloadFileRequestToUrl(downloadURL, {{"resourceKey", fileKey}}, {}, data_.path() / "pkg.bin",
                                            YVHTTPNetWorkMannager::kNoticePackageTaskDescription, s, f);
        });
    }));
    running.push_back(std::async(std::launch::async, [&] {
        return await([&](Success s, Failure f) {
            YVAPIConnector(std::nullopt, std::nullopt, std::nullopt).sendGetServerTime(s, f);
        });
    }));
    // Cancelling before the three have reached the service could miss a download that had not
    // started yet. If this check ends the test, the futures wait for their threads when destroyed;
    // `running` was declared after the values those threads use, so it goes first.
    ASSERT_TRUE(yvtest::waitFor([&] { return control().requests(seq).size() == 3; }));
    client.cancelAllRequestsOperation();
    const auto other = running[0].get();
    ASSERT_TRUE(other.error);
    // -999 is the URL loading code for a cancelled request.
    EXPECT_EQ(other.error->code, -999);
    EXPECT_TRUE(running[1].get().answer) << "the update package keeps loading";
    EXPECT_EQ(yvtest::readFile(data_.path() / "pkg.bin"), "content of a");
    EXPECT_TRUE(running[2].get().answer) << "plain requests are not cancelled";
}

// The parts list has one entry, and it lacks the fields a part needs. The upload must give up
// before it sends anything and tell its caller exactly once.
TEST_F(YVDriveAPIClientTest, AParallelUploadWithoutValidPartsReportsOneFailure)
{
    const auto local = data_.path() / "big.bin";
    yvtest::writeFile(local, "bytes");
    // Plain variables captured by reference: they can be read right after the call because it
    // returns only when its report is done.
    int calls = 0;
    std::optional<YVError> error;
    const auto seq = lastSeq();
    YVHTTPNetWorkMannager::sharedManager().mutiSendFileRequst(
        local.string(), {{"toParentKey", control().personalRootKey()}}, json::array({json{{"unknown", 1}}}),
        [&](const json&) { ++calls; },
        [&](const YVError& failed) {
            ++calls;
            error = failed;
        });
    EXPECT_EQ(calls, 1) << "the call returns after its one report";
    EXPECT_TRUE(error);
    EXPECT_TRUE(control().requests(seq).empty());
}

// An answer of 100,000 nested arrays (200 KB, under every size cap) once overflowed the stack of the readers
// that copied or dumped it: it is a decoding error on the callback and on the blocking road.
TEST_F(YVDriveAPIClientTest, DeeplyNestedAnswersAreDecodingErrors)
{
    // The brackets balance, so the text is correct JSON and nothing but its depth can make it
    // fail. Its code is 1, so an answer that did get through would not look like a plain success
    // either.
    const std::string deep = "{\"code\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string root = control().personalRootKey();
    control().addFault({.path = "/service/sync/getServerTime", .times = 1, .body = deep});
    YVAPIConnector drive(std::nullopt, std::nullopt, std::nullopt);
    const auto time = await([&](Success s, Failure f) { drive.sendGetServerTime(s, f); });
    // The request itself went well with status 200 unless decoding fails, so the error has to come
    // from reading the body.
    ASSERT_TRUE(time.error);
    EXPECT_EQ(time.error->code, 3840);

    control().addFault({.path = "/file/checkupload.api", .times = 1, .body = deep});
    std::optional<YVError> checkError;
    // The blocking road reports twice over: the return value is empty and the callback gets the
    // error. checkError is read straight after the call, so the callback must have run by then.
    const auto check = fileConnector()->checkUploadFromServerResourceName("a.bin", "1", root,
                                                                          [&](const YVError& e) { checkError = e; });
    EXPECT_FALSE(check);
    ASSERT_TRUE(checkError);
    EXPECT_EQ(checkError->code, 3840);
}
