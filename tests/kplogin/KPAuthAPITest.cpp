/*
 * Sends the login API's calls to a test server and checks what went out, how each answer turns
 * into a success or an error kind, and when a failed call is tried again. The fixture's answer
 * helper queues a one-time reply for a path, and send issues a call and pumps until its completion
 * has run; the tests then read the server's request log through control(). Configuration and
 * cookies live in the shared KPLoginManager, so a test sets them before it sends. The log is
 * cleared wherever earlier requests would disturb a count.
 */
#include "KPLogin/API/AuthAPI.h"
#include "KPLogin/API/SSOAuthAPI.h"
#include "KPLogin/Library/Network/HTTPHeaderField.h"
#include "KPLogin/Util/UserAgent.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/kplogin/KPLoginFixture.h"

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kptest {
namespace {

using namespace std::chrono_literals;
using Kind = AuthAPI::Error::Kind;

// A plain TCP listener on loopback that counts the connections made to it.
class PlainListener
{
public:
    // The zeroed address leaves the port at 0, so the kernel picks a free one and runs side by
    // side do not collide. getsockname can tell which port it was only after bind.
    PlainListener()
    {
        // Non-blocking, so that connections() stops at an empty queue instead of waiting for a
        // client that is not expected to come.
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // From here on the kernel completes handshakes by itself and queues them, so a connection
        // made at any point of the test is still there to be counted at its end.
        EXPECT_EQ(::listen(socket_, 4), 0);
        EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        // The port is in network byte order: on a little-endian machine 8080 would read as 36895
        // without the conversion.
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { ::close(socket_); }
    // A copy would close the same descriptor a second time, by when the number may belong to
    // another open file.
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    int port() const { return port_; }
    // Empties the queue while counting, so a second call reports just the connections made since
    // the first.
    int connections()
    {
        int count = 0;
        // A negative return, as from an empty queue, ends the loop. The count goes up after each
        // close, so three waiting connections give 3.
        for (int accepted; (accepted = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
            ::close(accepted);
        return count;
    }

private:
    int socket_ = -1;
    int port_ = 0;
};

// Turns the asynchronous calls into plain return values. Tests that count completions or step the
// clock while a call is under way use request directly, because send does not return before the
// completion.
class AuthRequests : public LoginFixture
{
protected:
    // Sends the case and pumps until its completion ran.
    AuthAPI::Result send(AuthAPI::Case which, const platform::HttpFields& parameters = {}, unsigned retries = 0)
    {
        std::optional<AuthAPI::Result> result;
        // Guards result, so the completion may run on a thread other than the one that pumps.
        std::mutex mutex;
        AuthAPI(which).request(parameters, retries, [&](AuthAPI::Result r) {
            std::lock_guard lock(mutex);
            result = std::move(r);
        });
        EXPECT_TRUE(pumpUntil([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        }));
        return *result;
    }
    // The reply is used up by one request; a later request to the path gets the server's ordinary
    // answer again.
    void answer(const char* path, int status, std::optional<std::string> body)
    {
        yvtest::DriveFault fault;
        fault.path = path;
        fault.httpStatus = status;
        fault.body = std::move(body);
        fault.times = 1;
        control().addFault(fault);
    }
};

// The user agent is fixed at its first use: the tests that read it run in a process of their own.
TEST_F(AuthRequests, EveryCaseReachesItsHostWithMethodPathAndHeaders)
{
    // True in the process that passed the test on, which has nothing left to check; the rest runs
    // in the new one.
    if (yvtest::handedToFreshProcess())
        return;
    // The quotes around the first cookie's name must not reach the server: the header is expected
    // to begin with QEV_SES= and no quote.
    KPLoginManager::shared().resetCookies(std::vector{cookie("\"QEV_SES\"", kToken), cookie("QEV_CHK", "c1")});
    issueToken("3601");
    struct Row
    {
        AuthAPI::Case which;
        const char* host;
        const char* method;
        const char* path;
        bool acceptsJson;
    };
    const Row rows[] = {
        {AuthAPI::Case::login, kAuthHost, "GET", "/login/mobile", false},
        {AuthAPI::Case::kaltoLogin, kAdminHost, "GET", "/login/snslogin/kalto", false},
        {AuthAPI::Case::calveroLogin, kAdminHost, "GET", "/login/snslogin/calvero", false},
        {AuthAPI::Case::logout, kAuthHost, "GET", "/logout/mLogout", false},
        {AuthAPI::Case::tokenInfo, kAuthHost, "POST", "/api/tokenInfo/get", true},
        {AuthAPI::Case::refreshToken, kAuthHost, "POST", "/api/token/expiretime/refresh", true},
        {AuthAPI::Case::otherLogin, kAuthHost, "GET", "/otherLogin/mLogin", false},
        {AuthAPI::Case::phoneVerify, kAdminHost, "POST", "/auth/api/otherLogin/client/verify", true},
        {AuthAPI::Case::findId, kAuthHost, "GET", "/view/find/id", false},
        {AuthAPI::Case::renew, kAdminHost, "PUT", "/login/renew/mobilecookie", false},
        {AuthAPI::Case::aclCheck, kAdminHost, "GET", "/auth/v1/domain-acl/user/check", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Cleared for each row, so that a size of 1 below means this row sent one request and did
        // not repeat it.
        control().clearRequests();
        // The result is left unread: the row is about what was sent, so it passes even if the
        // answer counts as a failure.
        send(row.which, {{"token", kToken}});
        const auto logged = control().requestsTo(row.path);
        ASSERT_EQ(logged.size(), 1u);
        const auto& request = logged[0];
        EXPECT_EQ(request.method, row.method);
        // A prefix test, since a Host header may carry a port after the name.
        EXPECT_TRUE(request.host.starts_with(row.host)) << request.host;
        // The line ends in "; " as sent; the server trims the trailing blank of a field.
        EXPECT_EQ(request.header("Cookie"), std::string("QEV_SES=") + kToken + "; QEV_CHK=c1;");
        EXPECT_EQ(request.header("X-OCN"), "13");
        EXPECT_EQ(request.header("Device-Language"), "ko_KR");
        EXPECT_EQ(request.header("Accept-Language"), "ko_KR");
        EXPECT_EQ(request.header("User-Agent"), UserAgent::userAgent());
        // False also demands something: the header must then be missing or different. In the table
        // true goes with POST, not with every form body, as renew is a PUT with a form content
        // type and expects false.
        EXPECT_EQ(request.header("Accept") == "application/json", row.acceptsJson);
        EXPECT_EQ(request.param("token"), kToken);
        if (std::string(row.method) != "GET") {
            EXPECT_EQ(request.header("Content-Type"), HTTPHeaderField::kFormContentType);
        }
    }
    EXPECT_TRUE(UserAgent::userAgent().starts_with("PemraMobile/"));
    EXPECT_TRUE(UserAgent::userAgent().ends_with("; KaltoPemra)"));
}

// The target changes between the two sends while the header must not, which shows that the text is
// kept from the first use and not built for each request.
TEST_F(AuthRequests, ShortUserAgentOfPemraFixedAtFirstUse)
{
    if (yvtest::handedToFreshProcess())
        return;
    KPLoginManager::Config pemra = config(TargetType::pemra);
    // An empty custom agent counts as none, so the built text is expected instead of an empty
    // header.
    pemra.customUserAgent = "";
    KPLoginManager::shared().setUp(pemra);
    send(AuthAPI::Case::login);
    // Put together from the same parts the program uses, so the layout is tested and not the
    // machine's values. Version 1.2 with build 3 gives PemraMobile-QOB/1.2.3.
    const std::string expected = "PemraMobile-QOB/" + UserAgent::appVersion() + "." + UserAgent::buildVersion() +
                                 " (OSX " + UserAgent::systemVersion() + "; " + UserAgent::deviceModelName() + ")";
    EXPECT_EQ(control().requestsTo("/login/mobile").back().header("User-Agent"), expected);
    KPLoginManager::shared().setUp(config(TargetType::calveropemraGov));
    send(AuthAPI::Case::login);
    // The log still holds the first request, so back() is what selects the new one.
    EXPECT_EQ(control().requestsTo("/login/mobile").back().header("User-Agent"), expected);
}

// Needs its own process because an agent fixed by an earlier test would be sent instead; setUp
// must likewise come before the first send.
TEST_F(AuthRequests, CustomUserAgentUsedUnchanged)
{
    if (yvtest::handedToFreshProcess())
        return;
    KPLoginManager::Config custom = config(TargetType::calveropemraGov);
    custom.customUserAgent = "Custom/1 (x)";
    KPLoginManager::shared().setUp(custom);
    send(AuthAPI::Case::login);
    EXPECT_EQ(control().requestsTo("/login/mobile").back().header("User-Agent"), "Custom/1 (x)");
}

TEST_F(AuthRequests, AnswersBecomeResults)
{
    struct Row
    {
        AuthAPI::Case which;
        int status;
        std::optional<std::string> body;
        std::optional<Kind> failure; // none: success
        const char* descriptionPart;
    };
    // Equal answers under different cases show where the rules part. A numeric returnCode or the
    // array [1] fails tokenInfo but passes aclCheck, and status 500 is network for tokenInfo but
    // networkCode for aclCheck. Status 299 shows that not every 2xx is a success. The 100000
    // nested brackets must end in a json error and not exhaust the stack.
    const Row rows[] = {
        {AuthAPI::Case::tokenInfo, 200, R"({"returnCode":"00"})", {}, ""},
        {AuthAPI::Case::tokenInfo, 200, R"({"returnCode":"20"})", Kind::invalidToken, "code = 20"},
        {AuthAPI::Case::tokenInfo, 200, R"({"returnCode":0})", Kind::json, ": required field not found"},
        {AuthAPI::Case::aclCheck, 200, R"({"returnCode":0})", {}, ""},
        {AuthAPI::Case::tokenInfo, 200, R"([1])", Kind::json, ": required field not found"},
        {AuthAPI::Case::aclCheck, 200, R"([1])", {}, ""},
        {AuthAPI::Case::tokenInfo, 200, "", Kind::json, ""},
        {AuthAPI::Case::tokenInfo, 200, "<html>", Kind::json, ""},
        {AuthAPI::Case::tokenInfo, 200, std::string(100000, '[') + std::string(100000, ']'), Kind::json, "nested"},
        {AuthAPI::Case::tokenInfo, 500, "{}", Kind::network, "500 - "},
        {AuthAPI::Case::aclCheck, 500, "{}", Kind::networkCode, "500"},
        {AuthAPI::Case::tokenInfo, 299, "{}", Kind::network, ": HTTPStatus error"},
        {AuthAPI::Case::phoneVerify, 200, R"({"code":"x"})", {}, ""},
        {AuthAPI::Case::phoneVerify, 200, R"({"code":0})", Kind::json, ": required field not found"},
        {AuthAPI::Case::tokenInfo, 200, R"({"returnCode":"99"})", Kind::unknown, "\"makeResult\""},
    };
    for (const Row& row : rows) {
        const std::string path(AuthAPI(row.which).rawValue());
        SCOPED_TRACE(path + " " + std::to_string(row.status) + " " + row.body.value_or("-"));
        // phoneVerify needs its full server path written out; for the other cases in the table
        // rawValue serves as it is.
        answer(row.which == AuthAPI::Case::phoneVerify ? "/auth/api/otherLogin/client/verify" : path.c_str(),
               row.status, row.body);
        const AuthAPI::Result result = send(row.which);
        // Stops the test on a mismatch, because the checks below dereference both the error and
        // the expected kind.
        ASSERT_EQ(result.error.has_value(), row.failure.has_value())
            << (result.error ? result.error->description() : std::string("success"));
        if (!row.failure)
            continue;
        EXPECT_EQ(result.error->kind, *row.failure);
        // An empty descriptionPart is found in any text, so those rows check the kind alone.
        EXPECT_NE(result.error->description().find(row.descriptionPart), std::string::npos)
            << result.error->description();
    }
    // The queued replies are used up, so this is the server's own answer. The empty default makes
    // a missing field fail the comparison instead of throwing.
    EXPECT_EQ(send(AuthAPI::Case::aclCheck).json->value("domainAclYn", ""), "N");
}

TEST_F(AuthRequests, BaseUrlPathIsReplacedAndBadUrlsAreRefusedWithoutSending)
{
    KPLoginManager::Config withPath = config();
    // The path /x/ must vanish: the request is expected at /api/tokenInfo/get, not below /x/.
    withPath.authUrl = std::string("https://") + kAuthHost + "/x/";
    // A host name cannot contain a space. findId uses this URL, while tokenInfo still works
    // through authUrl.
    withPath.forgetIdAccessUrl = "https://a b";
    KPLoginManager::shared().setUp(withPath);
    issueToken("100");
    const auto result = send(AuthAPI::Case::tokenInfo, {{"token", kToken}});
    EXPECT_TRUE(result.isSuccess()) << result.error->description();
    const auto logged = control().requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rawPath, "/api/tokenInfo/get");

    control().clearRequests();
    int calls = 0;
    // Three retries are allowed, yet one completion is expected: a bad URL is a network error that
    // is not tried again.
    AuthAPI(AuthAPI::Case::findId).request({}, 3, [&](AuthAPI::Result result) {
        ++calls;
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, Kind::network);
        EXPECT_EQ(result.error->networkError->code, platform::NetworkErrorCode::BadURL);
    });
    // Nothing pumps before this line, so the completion must already have run inside request.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(control().requests().empty());
}

// The token check puts the token into its body: a base that is not https is refused before anything is
// sent, on the auth host and on the other one alike. A plain listener on loopback sees no connection.
TEST_F(AuthRequests, PlainHttpBasesAreRefusedWithoutSending)
{
    PlainListener listener;
    KPLoginManager::shared().setCookies(std::vector{cookie("QEV_SES", kToken)});
    const std::string plain = "http://127.0.0.1:" + std::to_string(listener.port());
    const struct
    {
        const char* name;
        std::string authUrl;
        std::string quivenUrl;
        AuthAPI::Case which;
    } rows[] = {
        {"auth host", plain, config().quivenUrl, AuthAPI::Case::tokenInfo},
        {"upper-case scheme", "HTTP://127.0.0.1:" + std::to_string(listener.port()), config().quivenUrl,
         AuthAPI::Case::refreshToken},
        {"other host", config().authUrl, plain, AuthAPI::Case::phoneVerify},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KPLoginManager::Config configured = config();
        configured.authUrl = row.authUrl;
        configured.quivenUrl = row.quivenUrl;
        KPLoginManager::shared().setUp(configured);
        // A refusal retried like a dropped connection would wait on the test clock, which nothing
        // advances here, and send would not complete.
        const auto result = send(row.which, {{"token", kToken}}, 3);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, Kind::network);
        ASSERT_TRUE(result.error->networkError);
        EXPECT_EQ(result.error->networkError->code, platform::NetworkErrorCode::BadURL);
        // The error stands in place of the request, so the refusal happens while the request is
        // built, before there is anything to connect with.
        EXPECT_TRUE(std::holds_alternative<AuthAPI::Error>(AuthAPI(row.which).asURLRequest()));
    }
    // The domain lookup of the login window is made on the other host too.
    const auto lookup = SSOAuthAPI(SSOAuthAPI::Case::pemraDomainVerify, "ann.lee@kaltopemra.example").asURLRequest();
    // The last row's configuration is still set, with quivenUrl as the plain base. The lookup
    // depends on that, so a row added at the end must keep it. Its error is a bare NetworkError,
    // not wrapped in AuthAPI::Error.
    ASSERT_TRUE(std::holds_alternative<platform::NetworkError>(lookup));
    EXPECT_EQ(std::get<platform::NetworkError>(lookup).code, platform::NetworkErrorCode::BadURL);
    EXPECT_EQ(listener.connections(), 0);
}

// Session cookies go where a browser sends them: the auth host's own cookie stays off the other host, a
// cookie of the parent domain goes to both.
TEST_F(AuthRequests, SessionCookiesGoOnlyToTheHostsTheyBelongTo)
{
    // The path / matches every request, which leaves the domain to decide where a cookie goes.
    auto hostCookie = [](const std::string& name, const std::string& value, const std::string& domain) {
        return *platform::HttpCookie::make({{"Name", name}, {"Value", value}, {"Domain", domain}, {"Path", "/"}});
    };
    // The third domain contains the parent domain's text but does not end in it, so matching by
    // substring would wrongly send ELSEWHERE. Neither header below may hold it.
    KPLoginManager::shared().setCookies(std::vector{hostCookie("QEV_SES", kToken, kAuthHost),
                                                    hostCookie("SHARED", "s", ".kaltopemra.example"),
                                                    hostCookie("ELSEWHERE", "e", "kaltopemra.example.other")});
    issueToken("100");
    send(AuthAPI::Case::tokenInfo, {{"token", kToken}});
    send(AuthAPI::Case::renew);
    const auto toAuth = control().requestsTo("/api/tokenInfo/get");
    const auto toOther = control().requestsTo("/login/renew/mobilecookie");
    ASSERT_EQ(toAuth.size(), 1u);
    ASSERT_EQ(toOther.size(), 1u);
    EXPECT_EQ(toAuth[0].header("Cookie"), std::string("QEV_SES=") + kToken + "; SHARED=s;");
    EXPECT_EQ(toOther[0].header("Cookie"), "SHARED=s;");
}

TEST_F(AuthRequests, RetriesOnlyTransportFailuresWhileReachable)
{
    yvtest::DriveFault drop;
    drop.path = "/api/tokenInfo/get";
    drop.drop = true;
    // Four drops cover the first attempt and its three retries, so no attempt gets an answer.
    drop.times = 4;
    control().addFault(drop);
    std::atomic<int> completions = 0;
    AuthAPI(AuthAPI::Case::tokenInfo).request({{"token", "x"}}, 3, [&](AuthAPI::Result) { ++completions; });
    auto attempts = [&] { return control().requestsTo("/api/tokenInfo/get").size(); };
    for (const auto wait : {1s, 3s, 5s}) {
        // The pending timer shows that the last attempt has failed and its retry is scheduled.
        // Advancing the clock earlier would use up time before the wait had begun.
        ASSERT_TRUE(pumpUntil([&] { return clock_.pendingCount() == 1; }));
        const std::size_t before = attempts();
        // Stops one millisecond short to pin the exact delay: for the 3 s wait, 2999 ms must send
        // nothing and the next millisecond sends the retry.
        clock_.advance(wait - 1ms);
        EXPECT_EQ(attempts(), before);
        clock_.advance(1ms);
        ASSERT_TRUE(pumpUntil([&] { return attempts() == before + 1; }));
    }
    ASSERT_TRUE(pumpUntil([&] { return completions == 1; }));
    EXPECT_EQ(attempts(), 4u);
    // A timer left over would mean a fifth attempt was planned.
    EXPECT_EQ(clock_.pendingCount(), 0u);

    // One attempt: no retries left, not reachable, unknown, or no monitor at all.
    using S = platform::Reachability::Status;
    for (int variant = 0; variant < 4; ++variant) {
        control().clearRequests();
        drop.times = 1;
        control().addFault(drop);
        // Variants 0 and 3 keep the status Reachable, so in each variant a single condition is
        // what holds the retry back.
        reachability_.status_ = variant == 1 ? S::NotReachable : variant == 2 ? S::Unknown : S::Reachable;
        platform::Reachability::setShared(variant == 3 ? nullptr : &reachability_);
        const auto result = send(AuthAPI::Case::tokenInfo, {}, variant == 0 ? 0 : 3);
        EXPECT_EQ(result.error->kind, Kind::network);
        // The clock is not advanced here, so a planned retry would not show in the attempts; it
        // would show as a pending timer.
        EXPECT_EQ(clock_.pendingCount(), 0u);
        EXPECT_EQ(attempts(), 1u);
    }
}

TEST_F(AuthRequests, ShortTimeOutForTheAccessListCheckOnly)
{
    yvtest::DriveFault slow;
    // These are real seconds, unlike the retry delays on clock_. At 6 s the answer comes after the
    // 5 s limit checked below, so the call has to give up by itself.
    slow.delayMs = 6000;
    slow.times = 1;
    slow.path = "/auth/v1/domain-acl/user/check";
    control().addFault(slow);
    auto started = std::chrono::steady_clock::now();
    auto result = send(AuthAPI::Case::aclCheck);
    EXPECT_EQ(result.error->networkError->code, platform::NetworkErrorCode::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s); // the idle time-out is checked each second

    // Four seconds must still be waited out by an ordinary call.
    slow.delayMs = 4000;
    slow.path = "/api/tokenInfo/get";
    control().addFault(slow);
    issueToken("100");
    started = std::chrono::steady_clock::now();
    result = send(AuthAPI::Case::tokenInfo, {{"token", kToken}});
    EXPECT_TRUE(result.isSuccess());
    // Shows that the delay really took place, so the success is not due to a quick answer; the 100
    // ms below the full delay allow for timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3900ms);
}

TEST_F(AuthRequests, CheckAclOutcomes)
{
    auto check = [this] {
        std::optional<std::pair<bool, std::optional<std::string>>> outcome;
        int calls = 0;
        AuthAPI::checkAcl(0, [&](bool allowed, std::optional<std::string> ip) {
            ++calls;
            outcome.emplace(allowed, ip);
        });
        // The longer limit leaves room for an outcome that takes several requests, as the six 503
        // answers below do.
        EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 40s));
        // Runs what is still queued, so that a second completion would be counted before the
        // check.
        mainQueue_.runPending();
        EXPECT_EQ(calls, 1);
        return *outcome;
    };
    // Access is refused when domainAclYn is Y and checkResult is false together. Changing either
    // one allows it, as the next two answers show.
    control().post("/auth", {{"acl", {{"domainAclYn", "Y"}, {"checkResult", false}}}});
    EXPECT_EQ(check(), std::make_pair(false, std::optional<std::string>()));
    // The addresses are joined by commas in their order, and a repeated one is sent again, not
    // dropped.
    EXPECT_EQ(control().requestsTo("/auth/v1/domain-acl/user/check").back().param("macAddress"), "aa:bb,cc:dd,aa:bb");
    control().post("/auth", {{"acl", {{"domainAclYn", "Y"}, {"checkResult", true}, {"userIp", "10.1.2.3"}}}});
    EXPECT_EQ(check(), std::make_pair(true, std::optional<std::string>("10.1.2.3")));
    control().post("/auth", {{"acl", {{"domainAclYn", "N"}, {"checkResult", false}}}});
    EXPECT_EQ(check(), std::make_pair(true, std::optional<std::string>()));

    control().clearRequests();
    yvtest::DriveFault unavailable;
    unavailable.path = "/auth/v1/domain-acl/user/check";
    unavailable.httpStatus = 503;
    // One request and five retries use up all six 503 answers. A check that cannot be made lets
    // the user in, without an address.
    unavailable.times = 6;
    control().addFault(unavailable);
    EXPECT_EQ(check(), std::make_pair(true, std::optional<std::string>()));
    // The outcome alone would not reveal a seventh request, because the server's ordinary answer
    // at this point allows access too; the count does.
    EXPECT_EQ(control().requestsTo("/auth/v1/domain-acl/user/check").size(), 6u);

    control().clearRequests();
    unavailable.times = 1;
    control().addFault(unavailable);
    // The 503 is retried and the second request meets the 401, which ends the retries. Access is
    // still allowed, but one logout is requested.
    control().post("/auth", {{"aclStatus", 401}});
    EXPECT_EQ(check(), std::make_pair(true, std::optional<std::string>()));
    EXPECT_EQ(control().requestsTo("/auth/v1/domain-acl/user/check").size(), 2u);
    EXPECT_EQ(recorder_->logoutRequests, 1);
}

TEST_F(AuthRequests, CancelledCheckAclIsNotRetried)
{
    yvtest::DriveFault slow;
    // Keeps the answer away long enough for the cancellation to find the call unfinished.
    slow.delayMs = 3000;
    slow.times = 1;
    slow.path = "/auth/v1/domain-acl/user/check";
    control().addFault(slow);
    std::optional<std::pair<bool, std::optional<std::string>>> outcome;
    AuthAPI::checkAcl(0, [&](bool allowed, std::optional<std::string> ip) { outcome.emplace(allowed, ip); });
    platform::HttpTransport::shared().cancelAll();
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    // A cancelled check counts as allowed, like one that failed.
    EXPECT_EQ(*outcome, std::make_pair(true, std::optional<std::string>()));
    EXPECT_EQ(platform::HttpTransport::shared().runningCount(), 0u) << "no retry after the cancellation";
    // At most one, not exactly one: the cancellation may come before the request has reached the
    // server.
    EXPECT_LE(control().requestsTo("/auth/v1/domain-acl/user/check").size(), 1u);
}

} // namespace
} // namespace kptest
