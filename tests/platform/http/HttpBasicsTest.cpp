/*
 * Checks the parts of the HTTP client that need no server: curl results turned into network error
 * codes, encoding of fields and queries, the start of a Content-Range, and header lookup. These
 * tests call plain functions and compare values. The last two run a real HttpTransport against a
 * loopback address and look at result.error, because no answer is expected.
 */
#include "platform/http/HttpTransport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

using platform::NetworkErrorCode::BadServerResponse;
using platform::NetworkErrorCode::Cancelled;
using platform::NetworkErrorCode::CannotConnectToHost;
using platform::NetworkErrorCode::CannotFindHost;
using platform::NetworkErrorCode::NetworkConnectionLost;
using platform::NetworkErrorCode::ServerCertificateHasBadDate;
using platform::NetworkErrorCode::ServerCertificateUntrusted;
using platform::NetworkErrorCode::TimedOut;

TEST(NetworkErrorTable, MapsTheCurlFailuresTheClientsTellApart)
{
    const struct
    {
        CURLcode curl;
        int expected;
    } cases[] = {
        {CURLE_OK, 0},
        {CURLE_OPERATION_TIMEDOUT, TimedOut},
        {CURLE_COULDNT_RESOLVE_HOST, CannotFindHost},
        {CURLE_COULDNT_CONNECT, CannotConnectToHost},
        {CURLE_GOT_NOTHING, NetworkConnectionLost},
        {CURLE_RECV_ERROR, NetworkConnectionLost},
        {CURLE_PARTIAL_FILE, NetworkConnectionLost},
        {CURLE_WEIRD_SERVER_REPLY, BadServerResponse},
        {CURLE_ABORTED_BY_CALLBACK, Cancelled},
        {CURLE_PEER_FAILED_VERIFICATION, ServerCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, platform::NetworkErrorCode::SecureConnectionFailed},
        {CURLE_OUT_OF_MEMORY, platform::NetworkErrorCode::Unknown},
    };
    // The second argument is left out here, so each row shows what the curl code gives by itself.
    for (const auto& c : cases)
        EXPECT_EQ(platform::networkErrorCodeForCurl(c.curl), c.expected) << curl_easy_strerror(c.curl);
    // The same curl code gives a bad date instead of an untrusted certificate when 10 is passed
    // with it.
    EXPECT_EQ(platform::networkErrorCodeForCurl(CURLE_PEER_FAILED_VERIFICATION, 10), ServerCertificateHasBadDate);
}

TEST(HttpFields, EncodeAsAQueryOrFormBody)
{
    // A space becomes %20 and not "+", the slash is encoded as well, and ü gives two escapes
    // because it is two bytes in UTF-8. The tilde stays as it is.
    EXPECT_EQ(platform::percentEncode("a b/ü~"), "a%20b%2F%C3%BC~");
    // Fields are a list and not a map: a repeated key is kept, in order. The "&" inside a value is
    // escaped so that it cannot split the field.
    EXPECT_EQ(platform::encodeFields({{"resourceKey", "A"}, {"resourceKey", "B&C"}}),
              "resourceKey=A&resourceKey=B%26C");
    // The separator depends on the URL: "?" starts a query and "&" extends one. With no fields the
    // URL comes back unchanged, without a trailing "?".
    EXPECT_EQ(platform::appendQuery("https://h/p", {{"a", "1"}}), "https://h/p?a=1");
    EXPECT_EQ(platform::appendQuery("https://h/p?x=2", {{"a", "1"}}), "https://h/p?x=2&a=1");
    EXPECT_EQ(platform::appendQuery("https://h/p", {}), "https://h/p");
}

TEST(HttpResponse, ContentRangeStartReadsOnlyAByteRange)
{
    // A start is read only from the unit "bytes" with a full range. The total may be "*", but a
    // "*" in place of the range, or a number without an end, gives none.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"bytes 100-199/200", 100},          {"bytes 0-0/*", 0},          {"bytes */200", std::nullopt},
        {"items 100-199/200", std::nullopt}, {"bytes 100", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [value, start] : cases)
        EXPECT_EQ(platform::contentRangeStart(value), start) << value;
}

TEST(HttpHeaders, KeepRepeatedFieldsAndCompareNamesWithoutCase)
{
    platform::HttpHeaders headers;
    headers.add("Set-Cookie", "a=1");
    headers.add("set-cookie", "b=2");
    headers.add("Content-Type", "text/plain");
    EXPECT_EQ(headers.values("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    // set() replaces the existing field whatever its case, while add() appends. That leaves three
    // fields: two cookies and one Content-Type.
    headers.set("content-type", "application/json");
    EXPECT_EQ(headers.value("Content-Type"), "application/json");
    EXPECT_EQ(headers.fields().size(), 3u);
    EXPECT_FALSE(headers.value("Cookie"));
}

TEST(HttpTransport, ReportsAnUnreachablePortAsCannotConnect)
{
    platform::HttpTransport transport;
    platform::HttpRequest request;
    // Port 9 (discard) is closed on loopback in any test machine worth the name.
    request.url = "http://127.0.0.1:9/";
    request.idleTimeout = std::chrono::seconds(5);
    const auto result = transport.perform(request);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, CannotConnectToHost);
    EXPECT_FALSE(result.response.hasAnswer());
}

TEST(HttpTransport, ATaskCancelledBeforeItStartsEndsCancelled)
{
    platform::HttpTransport transport;
    auto task = platform::HttpTask::create();
    // Cancelled before perform() sees it. The address is the one that gives CannotConnectToHost
    // above, so the code shows that the cancellation decides the result.
    task->cancel();
    platform::HttpRequest request;
    request.url = "http://127.0.0.1:9/";
    const auto result = transport.perform(request, task);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, Cancelled);
}

} // namespace
