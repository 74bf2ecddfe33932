// The raw request head of the part upload, as bytes.
#include "app/rest/YVRequest.h"
#include "app/foundation/YVDevice.h"
#include "app/rest/YVUploadSession.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/time/Clock.h"

#include <gtest/gtest.h>

namespace {

// The comparison with expected covers the whole string, so a changed order, a missing blank line
// or one extra space fails the row.
struct SerialisationCase
{
    const char* name;
    const char* command;
    const char* url;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // Added to the length of the body in Content-Length, for bytes that follow outside the
    // serialised data. The row with "body" passes 10 and expects 4 + 10 = 14; with no body and 0
    // the rows expect no Content-Length line.
    std::int64_t extraLength;
    std::string expected;
};

TEST(YVRequestTest, SerialisesHeadsAsTheServerReadsThem)
{
    // Two encodings are pinned here. In resourceName "/" becomes %2F, "+" becomes %2B, and the
    // three UTF-8 bytes EC 95 88 become three escapes, while - . _ ~ stay. Other values also keep
    // ":" and ";", but "+", "&", "=", "/", "?", "#" and the space are escaped: 07:08:09+09:00
    // becomes 07:08:09%2B09:00.
    const std::vector<SerialisationCase> cases = {
        {"put keeps parameter order, head ends without body",
         "PUT",
         "/t",
         {{"a", "1"}, {"resourceName", "x y"}},
         {{"Host", "up.example"}},
         std::nullopt,
         0,
         "PUT /t?a=1&resourceName=x%20y HTTP/1.1\r\nHost: up.example\r\n\r\n"},
        {"every byte of the name outside the unreserved set is encoded",
         "PUT",
         "/file/parallel-upload.api",
         {{"resourceName", "a&b#c+d=e f/g?h%i~j-k_l.m\xEC\x95\x88"}},
         {},
         std::nullopt,
         0,
         "PUT /file/parallel-upload.api?resourceName=a%26b%23c%2Bd%3De%20f%2Fg%3Fh%25i~j-k_l.m%EC%95%88 "
         "HTTP/1.1\r\n\r\n"},
        {"other values keep the characters of a URL host but those that end or change a query value",
         "PUT",
         "/u",
         {{"lastModified", "2024-05-06T07:08:09+09:00"}, {"toParentKey", "k/1 2?#"}, {"x", "a&b=c;d"}},
         {},
         std::nullopt,
         0,
         "PUT /u?lastModified=2024-05-06T07:08:09%2B09:00&toParentKey=k%2F1%202%3F%23&x=a%26b%3Dc;d HTTP/1.1\r\n\r\n"},
        {"a put without parameters still has the query mark",
         "PUT",
         "/u",
         {},
         {{"A", "1"}, {"B", "2"}},
         std::nullopt,
         0,
         "PUT /u? HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n"},
        {"headers in the order set, body with its length plus the extra",
         "PUT",
         "/u",
         {{"k", "v"}},
         {{"Z", "last?"}, {"A", ""}},
         std::string("body"),
         10,
         "PUT /u?k=v HTTP/1.1\r\nZ: last?\r\nA: \r\nContent-Length: 14\r\n\r\nbody"},
        {"get with parameters carries a query",
         "GET",
         "/g",
         {{"q", "1"}},
         {},
         std::nullopt,
         0,
         "GET /g?q=1 HTTP/1.1\r\n\r\n"},
        {"get without parameters has none", "GET", "/g", {}, {}, std::nullopt, 0, "GET /g HTTP/1.1\r\n\r\n"},
        {"post sends its parameters as the body",
         "POST",
         "/p",
         {{"a", "1"}, {"b", "2"}},
         {},
         std::string("ignored"),
         0,
         "POST /p HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1&b=2"},
        {"header fields with line breaks are refused",
         "PUT",
         "/u",
         {},
         {{"Host", "evil\r\nX-Injected: 1"}, {"Bad\nName", "v"}, {"Ok", "v"}},
         std::nullopt,
         0,
         "PUT /u? HTTP/1.1\r\nOk: v\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YVRequest request;
        request.setCommand(c.command);
        request.setURL(c.url);
        for (const auto& [key, value] : c.parameters)
            request.setValue(std::string_view(value), YVRequest::ParameterField{key});
        // A name or value with a line break drops the whole header, not just the text after the
        // break, because a raw CR LF would start a new field on the wire. In that row "Ok: v" is
        // the one header left.
        for (const auto& [name, value] : c.headers)
            request.setValue(value, YVRequest::HeaderField{name});
        // POST takes its body from the parameters and ignores this one: the row passes "ignored"
        // and expects a=1&b=2 with length 7.
        request.setBody(c.body);
        EXPECT_EQ(request.serializedData(c.extraLength), c.expected);
    }
}

TEST(YVRequestTest, HeaderWithoutValueIsEmptyAndEmptyNameWritesNothing)
{
    YVRequest request;
    request.setCommand("PUT");
    request.setURL("/u");
    request.setValue(std::nullopt, YVRequest::HeaderField{"Empty"});
    request.setValue(std::string("x"), YVRequest::HeaderField{""});
    request.setValue(std::int64_t{-42}, YVRequest::ParameterField{"n"});
    EXPECT_EQ(request.serializedData(), "PUT /u?n=-42 HTTP/1.1\r\nEmpty: \r\n\r\n");
}

class YVUploadSessionHeadTest : public ::testing::Test
{
protected:
    void SetUp() override { platform::Clock::setShared(&clock_); }
    void TearDown() override
    {
        // The shared clock points at a member of this fixture, so it is reset here, before the
        // member is destroyed.
        platform::Clock::setShared(nullptr);
        YVLoginCookieManager::clearCookies();
    }
    platform::ManualClock clock_;
};

TEST_F(YVUploadSessionHeadTest, PartHeadCarriesQueryHeadersInOrderAndThePartLength)
{
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "s1"}, {"PEMRA_LOC", "kr"}});
    YVPartUploadSettings settings;
    settings.uploadPath = "/rl/3/file/parallel-upload.api";
    YVUploadSession session(settings);
    // startPos has no place in the head; of the two numbers only offset shows up, as
    // Content-Length.
    session.startPos = 1000000;
    session.offset = 600000;
    // The keys are given out of order and come out sorted by name: instanceid, parallelkey,
    // resourceName, toParentKey.
    session.headerParams = YVUploadSession::Parameters{
        {"resourceName", "a b&c.bin"}, {"instanceid", "2"}, {"parallelkey", "PK1"}, {"toParentKey", "root"}};

    const std::string head = session.uploadRequest("upload.example").serializedData();

    const std::string expected = "PUT /rl/3/file/parallel-upload.api?instanceid=2&parallelkey=PK1&"
                                 "resourceName=a%20b%26c.bin&toParentKey=root HTTP/1.1\r\n"
                                 "YorviSvcType: " +
                                 YVDevice::serviceType() +
                                 "\r\n"
                                 "Accept-Language: UTF-8\r\n"
                                 "Host: upload.example\r\n"
                                 "Connection: Keep-Alive\r\n"
                                 "Content-Length: 600000\r\n"
                                 "Cookie: PEMRA_SES=s1; PEMRA_LOC=kr; \r\n"
                                 "\r\n";
    EXPECT_EQ(head, expected);
}

TEST_F(YVUploadSessionHeadTest, PartHeadWithoutSessionCookieHasNoCookieField)
{
    YVLoginCookieManager::clearCookies();
    YVUploadSession session;
    session.offset = 0;
    session.headerParams = YVUploadSession::Parameters{};
    const std::string head = session.uploadRequest("h").serializedData();
    EXPECT_EQ(head.find("Cookie"), std::string::npos);
    // An empty part still states its length. The double line break in the searched text also shows
    // that nothing follows the length when there is no cookie.
    EXPECT_NE(head.find("Content-Length: 0\r\n\r\n"), std::string::npos);
    // rfind with start position 0 can match at the beginning only, so this checks the prefix. The
    // path is the default of the settings, and the query mark stays without parameters.
    EXPECT_EQ(head.rfind("PUT /file/parallel-upload.api? HTTP/1.1\r\n", 0), 0u);
}

} // namespace
