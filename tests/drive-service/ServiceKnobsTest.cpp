// The service's own rules for the typed client's tests: exact fault bodies, the session-cookie rotation,
// latency and the per-path concurrency gauge.
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace {

constexpr const char* kKnobsDriveHost = "drive-api.kaltopemra.example";

// Each test gets its own service in a fresh temporary directory, and a transport built from that
// service's settings.
class ServiceKnobsTest : public ::testing::Test
{
protected:
    ServiceKnobsTest()
        : service_(yvtest::LocalDriveServiceOptions{dir_.path() / "service"}), transport_(service_.httpSettings())
    {
    }

    // Builds the request without sending it. The default cookie carries the session value that the
    // rotation test starts from.
    platform::HttpRequest get(const std::string& pathAndQuery, const std::string& cookie = "PEMRA_SES=session-1")
    {
        platform::HttpRequest request;
        request.url = yvtest::LocalDriveService::url(kKnobsDriveHost, pathAndQuery);
        request.idleTimeout = std::chrono::seconds(10);
        request.headers.set("Cookie", cookie);
        return request;
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    // The order of these members matters: the service is built from the directory's path and the
    // transport from the service's settings. Destruction runs the other way round, so the
    // transport goes first.
    yvtest::TempDir dir_{"yv-knobs"};
    yvtest::LocalDriveService service_;
    platform::HttpTransport transport_;
};

} // namespace

TEST_F(ServiceKnobsTest, FaultBodiesAreAnsweredExactly)
{
    // The designated initialisers have to follow the declaration order of Fault's fields.
    control().addFault({.path = "/service/user/get",
                        .httpStatus = 404,
                        .times = 1,
                        .body = "<html>missing</html>",
                        .contentType = "text/html"});
    const auto html = transport_.perform(get("/service/user/get"));
    ASSERT_TRUE(html.ok());
    EXPECT_EQ(html.response.status, 404);
    EXPECT_EQ(html.response.body, "<html>missing</html>");
    // rfind with position 0 is a prefix test, so a charset after the media type is accepted. A
    // missing header becomes "" and fails.
    EXPECT_EQ(html.response.headers.value("Content-Type").value_or("").rfind("text/html", 0), 0u);

    // This path does not match the fault, so the normal answer comes back, with its code as the
    // text "0".
    const auto typed = transport_.perform(get("/service/rl/2/file/get?resourceKey=root"));
    const auto body = nlohmann::json::parse(typed.response.body);
    EXPECT_EQ(body["code"], "0");
    EXPECT_EQ(body["result"]["resourceType"], "folder");
    EXPECT_TRUE(body["result"].contains("resourceSize"));
}

TEST_F(ServiceKnobsTest, RotationSetsANewSessionThatLaterRequestsMustCarry)
{
    // With both switches on, an accepted request moves the session forward by one: session-1 is
    // answered with session-2, and that with session-3.
    control().setSession({{"enforce", true}, {"rotate", true}, {"value", "session-1"}});
    const auto first = transport_.perform(get("/service/user/get", "PEMRA_SES=session-1"));
    EXPECT_EQ(nlohmann::json::parse(first.response.body)["code"], "0");
    EXPECT_EQ(first.response.headers.value("Set-Cookie"), "PEMRA_SES=session-2; Path=/");

    // The old value is refused with the integer code 2002 and no new cookie.
    const auto stale = transport_.perform(get("/service/user/get", "PEMRA_SES=session-1"));
    // The refusal is carried in the body's code; the HTTP status stays 200.
    EXPECT_EQ(stale.response.status, 200);
    EXPECT_EQ(nlohmann::json::parse(stale.response.body)["code"], 2002);
    EXPECT_FALSE(stale.response.headers.contains("Set-Cookie"));

    // Getting session-3 here also shows that the refused request did not advance the session.
    const auto next = transport_.perform(get("/service/user/get", "PEMRA_SES=session-2"));
    EXPECT_EQ(nlohmann::json::parse(next.response.body)["code"], "0");
    EXPECT_EQ(next.response.headers.value("Set-Cookie"), "PEMRA_SES=session-3; Path=/");
}

TEST_F(ServiceKnobsTest, LatencyAndConcurrencyGauge)
{
    control().setLatency(std::chrono::milliseconds(150));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(transport_.perform(get("/service/sync/getServerTime")).ok());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // Latency goes back to 0 so that the fault's delay alone holds the requests below.
    control().setLatency(std::chrono::milliseconds(0));

    // Three requests held by a delay are in flight together.
    control().resetConcurrency();
    // One use for each of the three requests; the 400 ms delay gives them time to overlap.
    control().addFault({.path = "/service/sync/getServerTime", .delayMs = 400, .times = 3});
    // Atomic because the completions may run on another thread than the one polling the count.
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i)
        transport_.start(get("/service/sync/getServerTime"), nullptr, [&](platform::HttpResult) { ++done; });
    // Counts completions whatever their result, so this wait shows that the requests ended, not
    // that they succeeded.
    ASSERT_TRUE(yvtest::waitFor([&] { return done == 3; }));
    EXPECT_EQ(control().highestConcurrency("/service/sync/getServerTime"), 3);
    control().resetConcurrency();
    EXPECT_EQ(control().highestConcurrency("/service/sync/getServerTime"), 0);
}
