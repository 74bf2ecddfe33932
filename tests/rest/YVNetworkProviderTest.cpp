// The request core against the local drive service over real HTTPS: what reaches the service, the
// response processing (session codes, statuses), re-sends after dropped connections, the session-cookie
// rotation and the decoding into records, in callback and blocking form.

#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVUserConfig.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

using nlohmann::json;

namespace {

constexpr const char* kDriveHost = "drive-api.kaltopemra.example";
// The path as the service logs it and matches faults against it. The target asks for
// `/service/rl/3/file/get`; the service reports the 3 separately as `rl` and the path without that
// part.
constexpr const char* kFileInfoPath = "/service/file/get";

// A drive request for one item's information, with the login session's cookies, as the drive target
// builds it.
struct FileInfoTarget : YVApiTargetType
{
    // Decides whether cookies set by an answer are taken into the session: the rotation test shows
    // it for `SyncApi` and `CmsApi`, and shows `NoticeApi` leaving them alone.
    YVApiTargetKind kind = YVApiTargetKind::SyncApi;
    std::string base = std::string("https://") + kDriveHost;
    std::string resourceKey = "root";
    // Used by `request`, which takes no count of its own. `send` and `sendAndWait` go by the count
    // passed to them: with 3 here and 0 there, a single attempt is made.
    std::int64_t retries = 3;
    YVParameters extra;

    YVApiTargetKind targetKind() const override { return kind; }
    std::string baseURL() const override { return base; }
    std::string path() const override { return "/service/rl/3/file/get"; }
    platform::HttpMethod method() const override { return platform::HttpMethod::Get; }
    YVTargetTask task() const override
    {
        // Works on a copy because `task()` is const. `resourceKey` is assigned last, so it wins
        // over an entry of the same name in `extra`.
        YVParameters parameters = extra;
        parameters["resourceKey"] = resourceKey;
        return YVTargetTask::query(parameters);
    }
    platform::HttpHeaders headers() const override
    {
        platform::HttpHeaders headers;
        // Read whenever the headers are asked for, not when the target is made, so a request
        // carries the cookies current at that time. Without cookies the field is set to an empty
        // text.
        headers.set("cookie", YVLoginCookieManager::getCookieString().value_or(""));
        return headers;
    }
    std::int64_t apiRetryTimes() const override { return retries; }
};

// Returned as a shared pointer to the concrete type, so a test can still change the base, kind or
// extra parameters before sending.
std::shared_ptr<FileInfoTarget> fileInfoTarget(std::int64_t retries = 3)
{
    auto target = std::make_shared<FileInfoTarget>();
    target->retries = retries;
    return target;
}

// Counts the two session notifications and checks that they arrive on the main queue.
class SessionNotifications
{
public:
    SessionNotifications()
    {
        for (const char* name : {YVRrefreshCookieErrorNotification, YVDReadOnlyLogoutNotification})
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& notification) {
                    // The lock guards the list and the flag together, since the observer may run
                    // on another thread than the test that reads them.
                    std::lock_guard lock(mutex_);
                    received_.push_back(notification.name);
                    // Sticky: one delivery off the main thread leaves the flag false for the rest
                    // of the object's life.
                    onMain_ = onMain_ && platform::MainQueue::shared().isMainThread();
                }));
    }

    std::vector<std::string> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool allOnMain() const
    {
        std::lock_guard lock(mutex_);
        return onMain_;
    }
    // Forgets the names but keeps `onMain_`, so a single check after the whole table covers the
    // deliveries of every case.
    void clear()
    {
        std::lock_guard lock(mutex_);
        received_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    bool onMain_ = true;
    // Declared last and so destroyed first, before the mutex and the list that the observers use.
    std::vector<platform::NotificationToken> tokens_;
};

// The order of the members is part of the set-up: the service needs the directory, the transport
// needs the service's settings, and the provider needs the transport. Destruction runs the other
// way, so each is gone before what it depends on.
class YVNetworkProviderTest : public ::testing::Test
{
protected:
    YVNetworkProviderTest()
        : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"}), transport_(service_.httpSettings()),
          provider_(transport_,
                    YVNetworkSession({[] { return std::string("KaltoPemraDrive-Pemra/3.2.0.1 (OSX 12; pc)"); },
                                      [] { return std::string("GUID-7"); }}))
    {
        // The queue and the cookie store are process-wide, so the destructor has to undo both
        // lines or the next test would start with this one's state.
        platform::MainQueue::setShared(&mainQueue_);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"PEMRA_LOC", "kr"}});
    }

    ~YVNetworkProviderTest() override
    {
        // Drains the queue while the members that queued work may refer to still exist. The shared
        // pointer is reset afterwards because `mainQueue_` is about to be destroyed and would
        // leave it dangling.
        mainQueue_.runPending();
        platform::MainQueue::setShared(nullptr);
        YVLoginCookieManager::clearCookies();
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    // Pumps the main queue until `count` session notifications arrived.
    bool waitForNotifications(std::size_t count)
    {
        // Gives up with false after ten seconds. It accepts more than `count` as well, so a test
        // that needs the exact number compares `received()` afterwards.
        return mainQueue_.runUntil([&] { return notifications_.received().size() >= count; }, std::chrono::seconds(10));
    }

    yvtest::TempDir data_{"yv-rest"};
    yvtest::LocalDriveService service_;
    platform::HttpTransport transport_;
    YVNetworkProvider provider_;
    platform::PumpedMainQueue mainQueue_;
    SessionNotifications notifications_;
};

} // namespace

TEST_F(YVNetworkProviderTest, RequestsCarrySessionHeadersCookieAndEncodedParameters)
{
    auto target = fileInfoTarget();
    // Covers the encoding rules that the expected query spells out: a list repeats its key for
    // each element, `true` becomes 1, "&" becomes %26 and a space %20, and the keys come out in
    // alphabetical order.
    target->extra = {{"overwrite", true}, {"keys", std::vector<std::string>{"a&b", "c d"}}};
    const auto info = provider_.request<YVFileInfo>(target, "0");
    ASSERT_TRUE(info.ok()) << info.error().description();
    EXPECT_EQ(info->resourceType(), "folder");
    EXPECT_EQ(info->resourcePath(), "/");

    const auto logged = control().requestsTo(kFileInfoPath);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rl, 3);
    EXPECT_EQ(logged[0].host, kDriveHost);
    EXPECT_EQ(logged[0].query, "keys=a%26b&keys=c%20d&overwrite=1&resourceKey=root");
    EXPECT_EQ(logged[0].paramValues("keys"), (std::vector<std::string>{"a&b", "c d"}));
    EXPECT_EQ(logged[0].header("cookie"), "PEMRA_SES=session-1; PEMRA_LOC=kr;");
    EXPECT_EQ(logged[0].header("User-Agent"), "KaltoPemraDrive-Pemra/3.2.0.1 (OSX 12; pc)");
    EXPECT_EQ(logged[0].header("YorviSvcType"), "Tavik/YV-EXVODIVERI Ver 0.1|GUID-7");
    EXPECT_EQ(logged[0].header("UniqueKey"), "GUID-7");

    // Without cookies the header is sent empty (the service, told to serve the route without a session,
    // reads an empty field as none).
    control().setSession({{"openPaths", {kFileInfoPath}}});
    YVLoginCookieManager::clearCookies();
    ASSERT_TRUE(provider_.sendAndWait(fileInfoTarget(), 0).ok());
    const auto again = control().requestsTo(kFileInfoPath);
    // The log was not cleared, so the two are the first request and this one; index 1 is the one
    // without cookies.
    ASSERT_EQ(again.size(), 2u);
    // `value_or` makes an absent field and an empty one count as the same.
    EXPECT_EQ(again[1].header("cookie").value_or(""), "");
}

TEST_F(YVNetworkProviderTest, ResponseProcessingTable)
{
    struct Case
    {
        std::string name;
        // The rows leave out the path and the number of uses; the loop below fills them in.
        yvtest::DriveFault fault;
        // The notification posted, or none.
        std::string notification;
        // The blocking request's outcome: an answer (ok) or the error's kind, domain and code.
        bool answered = false;
        // The defaults from here on are not looked at in rows with `answered` set.
        YVNetworkError::Kind kind = YVNetworkError::Kind::Plain;
        std::string domain = {};
        std::int64_t code = 0;
        // For a status error, null means that the error must carry no user info at all, as with
        // the HTML body. With the JSON body the parsed document is expected.
        json userInfo = nullptr;
    };
    const std::string notFound = R"({"code":"NOT_FOUND","description":"Folder does not exist."})";
    const Case cases[] = {
        {"2001",
         {.code = 2001, .message = "cookie error"},
         YVRrefreshCookieErrorNotification,
         false,
         YVNetworkError::Kind::Plain,
         std::string(YVSessionCodeErrorDomain),
         2001},
        {"2002",
         {.code = 2002},
         YVRrefreshCookieErrorNotification,
         false,
         YVNetworkError::Kind::Plain,
         std::string(YVSessionCodeErrorDomain),
         2002},
        {"1998",
         {.code = 1998},
         YVDReadOnlyLogoutNotification,
         false,
         YVNetworkError::Kind::Plain,
         std::string(YVSessionCodeErrorDomain),
         1998},
        {"2003",
         {.code = 2003},
         YVDReadOnlyLogoutNotification,
         false,
         YVNetworkError::Kind::Plain,
         std::string(YVSessionCodeErrorDomain),
         2003},
        {"2001 as text", {.code = 2001, .codeAsText = true, .message = "cookie error"}, "", true},
        {"201 with 1998", {.code = 1998, .httpStatus = 201}, "", true},
        // Only the integer itself is a session code: its digits inside another number or text are not.
        {"20010", {.body = R"({"code":20010})", .contentType = "application/json"}, "", true},
        {"2003 in a name",
         {.body = R"({"code":0,"name":"2003.txt","size":1998})", .contentType = "application/json"},
         "",
         true},
        {"2002 spaced",
         {.body = R"({ "size" : 12, "code" : 2002 })", .contentType = "application/json"},
         YVRrefreshCookieErrorNotification,
         false,
         YVNetworkError::Kind::Plain,
         std::string(YVSessionCodeErrorDomain),
         2002},
        {"500 with JSON",
         {.httpStatus = 500, .body = notFound},
         "",
         false,
         YVNetworkError::Kind::Status,
         "NSURLErrorDomain",
         500,
         json::parse(notFound)},
        {"404 with HTML",
         {.httpStatus = 404, .body = "<html>missing</html>", .contentType = "text/html"},
         "",
         false,
         YVNetworkError::Kind::Status,
         "NSURLErrorDomain",
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service's log and the notification list are emptied together, so the counts below
        // belong to this case alone.
        control().clearRequests();
        notifications_.clear();
        auto fault = c.fault;
        fault.path = kFileInfoPath;
        // One use for the callback request and one for the blocking request. If anything were
        // re-sent, the extra request would show in the count of 2 below.
        fault.times = 2;
        control().addFault(fault);

        // The callback form first: with a session code it never calls back.
        std::atomic<int> callbacks{0};
        // The counter is atomic because the completion may run on another thread while the test
        // polls it.
        provider_.send(fileInfoTarget(), 0, [&](YVNetworkProvider::Outcome) { ++callbacks; });
        if (!c.notification.empty())
            ASSERT_TRUE(waitForNotifications(1));
        else
            ASSERT_TRUE(yvtest::waitFor([&] { return callbacks == 1; }));

        // The blocking form (retry count 3) ends with an error in every case; nothing is re-sent.
        const auto outcome = provider_.sendAndWait(fileInfoTarget(), 3);
        // Two in total although the blocking call may re-send three times: session codes and HTTP
        // statuses are not retried, only transport failures are.
        EXPECT_EQ(control().requestsTo(kFileInfoPath).size(), 2u);
        ASSERT_EQ(outcome.ok(), c.answered);
        if (c.answered) {
            // A fault with status 0 leaves the service's usual 200 in place.
            EXPECT_EQ(outcome->statusCode(), c.fault.httpStatus ? c.fault.httpStatus : 200);
        } else {
            EXPECT_EQ(outcome.error().kind, c.kind);
            EXPECT_EQ(outcome.error().error.domain, c.domain);
            EXPECT_EQ(outcome.error().error.code, c.code);
            if (c.kind == YVNetworkError::Kind::Status) {
                EXPECT_EQ(outcome.error().error.hasUserInfo(), !c.userInfo.is_null());
                if (!c.userInfo.is_null()) {
                    EXPECT_EQ(*outcome.error().error.userInfo, c.userInfo);
                }
            }
        }

        // Delivers what the blocking request queued. Without this the second notification could be
        // missed, and an unwanted one would go unnoticed in the rows that expect none.
        mainQueue_.runPending();
        if (c.notification.empty()) {
            EXPECT_TRUE(notifications_.received().empty());
            EXPECT_EQ(callbacks, 1);
        } else {
            // Exactly two, one from each form of the request, so a session code is announced once
            // per request.
            EXPECT_EQ(notifications_.received(), (std::vector<std::string>(2, c.notification)));
            EXPECT_EQ(callbacks, 0);
        }
    }
    EXPECT_TRUE(notifications_.allOnMain());

    // A session code written as text reaches the envelope step, which reports it as the envelope's error.
    control().addFault(
        {.path = kFileInfoPath, .code = 2001, .codeAsText = true, .message = "cookie error", .times = 1});
    const auto textCode = provider_.request<YVFileInfo>(fileInfoTarget(), "0");
    ASSERT_FALSE(textCode.ok());
    EXPECT_EQ(textCode.error().kind, YVNetworkError::Kind::Plain);
    // The domain is the envelope's own message, not `YVSessionCodeErrorDomain`, which tells this
    // path from an integer session code.
    EXPECT_EQ(textCode.error().error.domain, "cookie error");
    EXPECT_EQ(textCode.error().error.code, 2001);
}

TEST_F(YVNetworkProviderTest, TransportFailuresAreResentAsTheCountAllows)
{
    // The connection drops every time: 1 + 3 attempts, then the transport failure.
    control().addFault({.path = kFileInfoPath, .drop = true, .times = 10});
    const auto failed = provider_.request<YVFileInfo>(fileInfoTarget(3), "0");
    ASSERT_FALSE(failed.ok()) << "decoded";
    EXPECT_EQ(failed.error().kind, YVNetworkError::Kind::Transport);
    EXPECT_TRUE(failed.error().wrapsUnderlyingError());
    EXPECT_EQ(failed.error().error.domain, "NSURLErrorDomain");
    // Status errors use the same domain with the positive HTTP number, so the sign and the kind
    // tell the two apart.
    EXPECT_LT(failed.error().error.code, 0);
    EXPECT_EQ(control().requestsTo(kFileInfoPath).size(), 4u);

    // The callback form (count 0) reports the first failure. (The connection is a new one: curl itself
    // tries a request again once when a reused connection closes before any answer.)
    control().clearFaults();
    control().clearRequests();
    control().addFault({.path = kFileInfoPath, .drop = true, .times = 1});
    std::optional<YVNetworkResult<YVFileInfo>> callbackResult;
    std::mutex mutex;
    provider_.send(
        fileInfoTarget(3), 0,
        YVNetworkProvider::envelopeCompletion<YVFileInfo>(std::string("0"), [&](YVNetworkResult<YVFileInfo> result) {
            // The completion may run on another thread than the one polling below, so both sides
            // take the lock.
            std::lock_guard lock(mutex);
            callbackResult.emplace(std::move(result));
        }));
    ASSERT_TRUE(yvtest::waitFor([&] {
        std::lock_guard lock(mutex);
        return callbackResult.has_value();
    }));
    EXPECT_TRUE(callbackResult->error().isTransportFailure());
    // The target's own count of 3 plays no part here; the 0 passed to `send` decides.
    EXPECT_EQ(control().requestsTo(kFileInfoPath).size(), 1u);

    // Two drops, then the record on the third attempt.
    control().clearFaults();
    control().clearRequests();
    // The fault is used up after two requests, so the third is served normally, within the 1 + 3
    // attempts allowed.
    control().addFault({.path = kFileInfoPath, .drop = true, .times = 2});
    const auto info = provider_.request<YVFileInfo>(fileInfoTarget(3), "0");
    ASSERT_TRUE(info.ok()) << info.error().description();
    EXPECT_EQ(info->resourceType(), "folder");
    EXPECT_EQ(control().requestsTo(kFileInfoPath).size(), 3u);

    // A cancelled request is not sent again, whatever its count.
    control().clearFaults();
    control().clearRequests();
    // A delay of 20 seconds keeps the request open long enough to be cancelled while it is waiting
    // for its answer.
    control().addFault({.path = kFileInfoPath, .delayMs = 20000, .times = 1});
    std::optional<YVNetworkProvider::Outcome> cancelled;
    // The blocking call needs a thread of its own, as the test thread has to do the cancelling.
    std::thread waiter([&] { cancelled.emplace(provider_.sendAndWait(fileInfoTarget(3), 3)); });
    // Cancelling has to wait until the service has seen the request; an earlier call might find
    // nothing to cancel, and the waiter would then sit through the delay.
    ASSERT_TRUE(yvtest::waitFor([&] { return control().requestsTo(kFileInfoPath).size() == 1; }));
    transport_.cancelAll();
    // The join also makes the waiter's write to `cancelled` visible here, so no lock is needed.
    waiter.join();
    ASSERT_FALSE(cancelled->ok());
    EXPECT_EQ(cancelled->error().error.code, platform::NetworkErrorCode::Cancelled);
    EXPECT_EQ(control().requestsTo(kFileInfoPath).size(), 1u);

    // A request that cannot be built fails without reaching the service, after its re-sends.
    auto broken = fileInfoTarget(2);
    broken->base = "not a url";
    const auto unbuilt = provider_.sendAndWait(broken, 2);
    ASSERT_FALSE(unbuilt.ok());
    EXPECT_EQ(unbuilt.error().kind, YVNetworkError::Kind::RequestBuilding);
}

TEST_F(YVNetworkProviderTest, RotatedSessionCookieIsSentOnTheNextRequest)
{
    // The service starts by expecting the same value the fixture put into the cookie store, so the
    // first request is accepted, and it replaces the value with each answer.
    control().setSession({{"enforce", true}, {"rotate", true}, {"value", "session-1"}});
    ASSERT_TRUE(provider_.request<YVFileInfo>(fileInfoTarget(), "0").ok());
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "session-2");
    ASSERT_TRUE(provider_.request<YVFileInfo>(fileInfoTarget(), "0").ok());
    auto logged = control().requestsTo(kFileInfoPath);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].header("cookie"), "PEMRA_SES=session-1; PEMRA_LOC=kr;");
    // Only the rotated cookie changes; the other one is sent on as before.
    EXPECT_EQ(logged[1].header("cookie"), "PEMRA_SES=session-2; PEMRA_LOC=kr;");
    // The second request has already moved the session on to "session-3". With rotation off it
    // stays there, so finding "session-3" below means that the answer's cookie was not taken.
    control().setSession({{"rotate", false}});

    // Answers of other targets leave the session's cookies alone; a removal never wipes the session.
    control().addFault({.path = kFileInfoPath, .setCookies = {"PEMRA_SES=other; Path=/"}, .times = 1});
    auto notice = fileInfoTarget();
    notice->kind = YVApiTargetKind::NoticeApi;
    ASSERT_TRUE(provider_.sendAndWait(notice, 0).ok());
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "session-3");
    control().addFault({.path = kFileInfoPath, .setCookies = {"PEMRA_SES=gone; Max-Age=0"}, .times = 1});
    ASSERT_TRUE(provider_.sendAndWait(fileInfoTarget(), 0).ok());
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "session-3");
    // The transfer target takes the rotated cookie like the drive target.
    control().addFault({.path = kFileInfoPath, .setCookies = {"PEMRA_SES=from-transfer; Path=/"}, .times = 1});
    auto transfer = fileInfoTarget();
    transfer->kind = YVApiTargetKind::CmsApi;
    control().setSession({{"enforce", false}});
    ASSERT_TRUE(provider_.sendAndWait(transfer, 0).ok());
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "from-transfer");

    // With a stale session the service answers the integer 2002: the blocking caller ends with it.
    control().setSession({{"enforce", true}, {"value", "session-9"}});
    // The client still holds "from-transfer" while the service now expects "session-9", so the
    // session is refused.
    const auto refused = provider_.request<YVFileInfo>(fileInfoTarget(), "0");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().error.domain, YVSessionCodeErrorDomain);
    EXPECT_EQ(refused.error().error.code, 2002);
    // The blocking call returns without waiting for the notification, which is delivered only when
    // the main queue is pumped.
    EXPECT_TRUE(waitForNotifications(1));
}

TEST_F(YVNetworkProviderTest, BlockingWaitsAreBounded)
{
    control().addFault({.path = kFileInfoPath, .delayMs = 20000, .times = 1});
    provider_.setBlockingWaitBound(std::chrono::milliseconds(300));
    // The answer is 20 seconds away and the bound is 300 milliseconds, so only the bound can end
    // this call. The count of 0 keeps it to one wait. The result is reported as a transport
    // failure with the timeout code.
    const auto outcome = provider_.sendAndWait(fileInfoTarget(), 0);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, YVNetworkError::Kind::Transport);
    EXPECT_EQ(outcome.error().error.code, platform::NetworkErrorCode::TimedOut);
    // Cancels what may still be open in the transport before the fixture is torn down, as the
    // service's delay is far longer than the wait.
    transport_.cancelAll();
}

TEST_F(YVNetworkProviderTest, UnprocessedRequestsDeliverEveryAnswer)
{
    // The faults are used in the order they were added, once each: first the session code with
    // status 200, then the 500. The loop below lists the statuses in that same order.
    control().addFault({.path = kFileInfoPath, .code = 2001, .times = 1});
    control().addFault({.path = kFileInfoPath, .httpStatus = 500, .times = 1});
    for (long status : {200L, 500L}) {
        // Declared inside the loop so that each round starts empty; otherwise the wait of the
        // second round would end at once with the first answer.
        std::optional<YVNetworkProvider::Outcome> outcome;
        std::mutex mutex;
        provider_.sendUnprocessed(fileInfoTarget(), [&](YVNetworkProvider::Outcome result) {
            std::lock_guard lock(mutex);
            outcome.emplace(std::move(result));
        });
        ASSERT_TRUE(yvtest::waitFor([&] {
            std::lock_guard lock(mutex);
            return outcome.has_value();
        }));
        // Both count as answers here, even the 500 and the session code. A caller of this form has
        // to look at the status itself.
        ASSERT_TRUE(outcome->ok());
        EXPECT_EQ(outcome->value().statusCode(), status);
    }
    // Runs anything queued before checking, so a notification posted by mistake would show up.
    mainQueue_.runPending();
    EXPECT_TRUE(notifications_.received().empty());

    // The outer optional tells whether the callback has run, the inner one whether it reported an
    // error. A single optional could not tell a success from a callback still to come.
    std::optional<std::optional<YVNetworkError>> reported;
    std::mutex mutex;
    control().addFault({.path = kFileInfoPath, .httpStatus = 403, .times = 1});
    provider_.send(fileInfoTarget(), 0, YVNetworkProvider::errorOnlyCompletion([&](std::optional<YVNetworkError> e) {
                       std::lock_guard lock(mutex);
                       reported.emplace(std::move(e));
                   }));
    ASSERT_TRUE(yvtest::waitFor([&] {
        std::lock_guard lock(mutex);
        return reported.has_value();
    }));
    // Fatal, since the inner optional is dereferenced next. The code of a status error is the HTTP
    // status itself, here 403.
    ASSERT_TRUE(reported->has_value());
    EXPECT_EQ((*reported)->error.code, 403);
}
