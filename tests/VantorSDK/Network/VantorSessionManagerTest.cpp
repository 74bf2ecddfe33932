/*
 * Sends requests through VantorSessionManager and an HttpTransport to a LocalDriveService, then
 * reads the service's log store to see what arrived. The fixture's post() turns the pair of
 * callbacks into one blocking call that returns an Outcome. The session tests cover bodies and
 * headers, which answers count as success, and requests that fail before anything is sent; one
 * test goes past the session to see what the collector refuses. The last test replaces the shared
 * network monitor and follows the status derived from it.
 */
#include "VantorSDK/Network/VantorSessionManager.h"
#include "VantorSDK/Network/VantorNetworkReachability.h"
#include "platform/http/HttpCookieStorage.h"
#include "platform/http/Reachability.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace {

using nlohmann::json;

// What one request ended with.
struct Outcome
{
    bool succeeded = false;
    // Stays 0 after a failure, because the failure callback carries no response: a 200 with an
    // empty body also ends with 0 here.
    long status = 0;
    json answer;
    // A failure need not have a text. An empty or blank answer ends with succeeded false and no
    // error.
    std::optional<std::string> error;
};

class VantorSessionManagerTest : public ::testing::Test
{
protected:
    // Members are built in the order of their declaration: data_ gives service_ its folder,
    // service_ gives transport_ its settings, and session_ takes transport_. Reordering the
    // declarations would use a member before it exists, whatever this initialiser list says.
    VantorSessionManagerTest() : service_({data_.path() / "service"}), transport_(service_.httpSettings()) {}

    template <typename Body> Outcome post(const std::string& url, const Body& body)
    {
        // Both callbacks share ownership of the promise, so it lives as long as either of them is
        // held. Just one may run, once: a second set_value would throw.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        session_.POST(
            url, body,
            [promise](const json& answer, const platform::HttpResponse& response) {
                promise->set_value({true, response.status, answer, std::nullopt});
            },
            [promise](const std::optional<std::string>& error) {
                promise->set_value({false, 0, {}, error});
            });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
    json logstore() { return service_.control().get("/logstore"); }
    std::string storeUrl() const { return yvtest::LocalDriveService::url("log.kaltopemra.example", "/_store"); }

    vantortest::DiagnosticTap tap_;
    yvtest::TempDir data_{"vantor-session"};
    yvtest::LocalDriveService service_;
    platform::HttpTransport transport_;
    VantorSessionManager session_{transport_};
};

TEST_F(VantorSessionManagerTest, JsonAndGzipBodiesArriveWithTheFixedHeadersAndNoCookies)
{
    // A drive session cookie the process holds for the same domain must not travel to the log host.
    platform::HttpCookieStorage::shared().setCookies(
        {platform::HttpCookie("NID_SES", "secret-session", ".kaltopemra.example")}, std::chrono::system_clock::now());

    const auto plain = post(storeUrl(), json::array({{{"a", 1}}}));
    ASSERT_TRUE(plain.succeeded);
    EXPECT_EQ(plain.status, 200);
    // Without a folder the batch is kept in memory, so this covers the compressed body without
    // touching a file.
    const auto body = VantorStreamBuilder({json{{"b", "x"}}, json{{"c", true}}}, std::nullopt).build();
    ASSERT_TRUE(body);
    const auto gzip = post(storeUrl(), *body);
    ASSERT_TRUE(gzip.succeeded);

    const auto store = logstore();
    // One object from the plain array and two from the batch, in the order sent: index 0 is
    // {"a":1}, and index 2 is the last of the batch.
    ASSERT_EQ(store["objects"].size(), 3u);
    EXPECT_EQ(store["objects"][0]["object"], (json{{"a", 1}}));
    EXPECT_EQ(store["objects"][2]["object"], (json{{"c", true}}));
    const auto& requests = store["requests"];
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        const auto& headers = request["headers"];
        // value() with an empty default makes a missing header a failed comparison instead of an
        // exception.
        EXPECT_EQ(headers.value("User-Agent", ""), "VantorSDK");
        EXPECT_EQ(headers.value("Accept", ""), "application/json");
        EXPECT_EQ(headers.value("Content-Type", ""), "application/json");
        EXPECT_FALSE(headers.contains("Cookie")) << headers.dump();
    }
    EXPECT_FALSE(requests[0]["headers"].contains("Content-Encoding"));
    EXPECT_EQ(requests[1]["headers"].value("Content-Encoding", ""), "gzip");
}

TEST_F(VantorSessionManagerTest, AnyStatusWithJsonSucceedsAndAnswersWithoutJsonFail)
{
    struct Case
    {
        int status;
        const char* body;
        bool succeeded;
        bool error;
    };
    // The body decides, not the status: 500 with {"code":500} succeeds and passes on 500, while
    // 200 with "<html>" fails with an error text. Empty and blank bodies fail without one.
    const Case cases[] = {
        {500, R"({"code":500})", true, false},
        {403, "{}", true, false},
        {200, "", false, false},
        {200, " ", false, false},
        {200, "<html>", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " '" + c.body + "'");
        service_.control().post("/logstore", {{"status", c.status}, {"body", c.body}});
        const auto outcome = post(storeUrl(), json::array({{{"k", 1}}}));
        EXPECT_EQ(outcome.succeeded, c.succeeded);
        // Compared for successes only, since a failed Outcome holds 0 whatever the server sent.
        if (c.succeeded) {
            EXPECT_EQ(outcome.status, c.status);
        }
        EXPECT_EQ(outcome.error.has_value(), c.error);
    }
}

TEST_F(VantorSessionManagerTest, UntrustedServersAndBadAddressesFailWithoutSending)
{
    // A host name the certificate does not carry.
    const auto wrongName = post(yvtest::LocalDriveService::url("logs.elsewhere.example", "/_store"), json::array());
    EXPECT_FALSE(wrongName.succeeded);
    EXPECT_TRUE(wrongName.error);
    // A CA that did not sign the service's certificate.
    platform::HttpTransport untrusting({"/etc/ssl/certs/ca-certificates.crt", {service_.connectTo()}});
    VantorSessionManager strict(untrusting);
    // The callbacks refer to this local promise, so the test must wait on its future before it
    // returns; otherwise a late callback would write to a dead object.
    std::promise<bool> failed;
    strict.POST(
        storeUrl(), json::array(), [&](const json&, const platform::HttpResponse&) { failed.set_value(false); },
        [&](const std::optional<std::string>&) { failed.set_value(true); });
    EXPECT_TRUE(failed.get_future().get());
    // An address that is no URL fails at once instead of never answering.
    const auto invalid = post("log.kaltopemra.example/_store", json::array());
    EXPECT_FALSE(invalid.succeeded);
    EXPECT_EQ(tap_.count("init url error:", 4), 1u);
    // Covers all three attempts above: none of them may have left a request in the store.
    EXPECT_TRUE(logstore()["requests"].empty());
}

TEST_F(VantorSessionManagerTest, TheCollectorRefusesWhatItCannotRead)
{
    // Sent straight through the transport, so the test can pair headers and bodies freely; the
    // session only supplies the request with its method and address.
    platform::HttpRequest request = *VantorSessionManager::getRequestWithMethod(platform::HttpMethod::Post, storeUrl());
    // Well-formed JSON, but the top level is an object where the collector wants an array.
    request.body = platform::HttpBody::bytes("{\"not\":\"an array\"}", "application/json");
    EXPECT_EQ(transport_.perform(request).response.status, 400);
    request.headers.set("Content-Encoding", "gzip");
    // Starts with the two gzip magic bytes and goes on with text that is no gzip data. The space
    // also ends the \x8b escape; a letter b right behind it would be read as another hex digit.
    request.body = platform::HttpBody::bytes("\x1f\x8b broken", "application/json");
    EXPECT_EQ(transport_.perform(request).response.status, 400);
    EXPECT_TRUE(logstore()["objects"].empty());
}

} // namespace

namespace {

// A monitor whose answer the test sets.
class SetReachability final : public platform::Reachability
{
public:
    Status status() const override { return status_; }
    Status status_ = Status::Unknown;
};

TEST(VantorNetworkReachabilityTest, StatusFollowsTheNetworkMonitor)
{
    SetReachability monitor;
    // The shared monitor is now a pointer to a local object, so useDefault() has to run before
    // this test returns. The checks in between are EXPECTs for that reason: a failing ASSERT would
    // leave early and skip it.
    platform::Reachability::setShared(&monitor);
    auto& reachability = VantorNetworkReachability::sharedManager();
    EXPECT_EQ(reachability.networkReachabilityStatus(), -1);
    EXPECT_EQ(reachability.stringValueOfNetworkStatus(), "Unknown");
    monitor.status_ = platform::Reachability::Status::NotReachable;
    EXPECT_EQ(reachability.stringValueOfNetworkStatus(), "NotReachable");
    monitor.status_ = platform::Reachability::Status::Reachable;
    // The monitor only says reachable, which is reported as 2 and named "Wi-Fi". The name for 1 is
    // asked for below by passing the number itself.
    EXPECT_EQ(reachability.networkReachabilityStatus(), 2);
    EXPECT_EQ(reachability.stringValueOfNetworkStatus(), "Wi-Fi");
    EXPECT_EQ(VantorNetworkReachability::stringValueOfNetworkStatus(1), "Cellular");
    platform::Reachability::useDefault();
}

} // namespace
