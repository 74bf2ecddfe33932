// The request core's pieces that need no server: query encodings, request building with session headers
// and time-outs, the resource-location prefix, the envelope step and the log text of answers.

#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/rest/QueryArrayEncoding.h"
#include "app/rest/URLQueryEncoding.h"
#include "app/rest/YVAnswerLogText.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVFileMoveResult.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/rest/YVNetworkProvider.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// A target whose every part the test sets.
struct TestTarget : YVApiTargetType
{
    // These defaults already form a valid GET request, so a test changes only the part it is
    // about. The overrides below hand back the fields as they stand at the moment of the call, so
    // an edit between two buildRequest calls shows up in the next request.
    YVApiTargetKind kind = YVApiTargetKind::SyncApi;
    std::string base = "https://api.example.com";
    std::string urlPath = "/service/user/get";
    platform::HttpMethod httpMethod = platform::HttpMethod::Get;
    YVTargetTask targetTask;
    platform::HttpHeaders targetHeaders;

    YVApiTargetKind targetKind() const override { return kind; }
    std::string baseURL() const override { return base; }
    std::string path() const override { return urlPath; }
    platform::HttpMethod method() const override { return httpMethod; }
    YVTargetTask task() const override { return targetTask; }
    platform::HttpHeaders headers() const override { return targetHeaders; }
    std::int64_t apiRetryTimes() const override { return 0; }
};

// Sets nothing but the URL, because the encoders are judged here by the URL they hand back.
platform::HttpRequest requestFor(std::string url)
{
    platform::HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Wraps a status and body in the success side of Outcome, as if a server had replied. This lets
// decodeEnvelope be driven directly, with no transport involved.
YVNetworkProvider::Outcome answer(long status, std::string body)
{
    YVNetworkAnswer answer;
    answer.response.status = status;
    answer.response.body = std::move(body);
    answer.response.url = "https://api.example.com/x";
    return answer;
}

} // namespace

TEST(YVQueryEncoding, ListsRepeatTheirKeyAndEverythingOutsideUnreservedIsEncoded)
{
    struct Case
    {
        std::string url;
        YVParameters parameters;
        std::string expected;
    };
    const std::vector<std::string> keys = {"k1", "k2"};
    // The rows also fix the output order: parameters come out sorted by key, so b, a, n becomes
    // a=0&b=1&n=-3, with booleans written as 1 and 0. A list keeps its own element order. An
    // existing query is continued with "&", an empty parameter set adds no "?", and new pairs go
    // in front of a fragment, since text after "#" is not part of the query. The unsigned row is
    // the largest 64-bit value, which would not survive a trip through a signed integer.
    const Case cases[] = {
        {"https://h/p", {{"resourceKey", keys}}, "https://h/p?resourceKey=k1&resourceKey=k2"},
        {"https://h/p?a=1", {{"resourceKey", keys}}, "https://h/p?a=1&resourceKey=k1&resourceKey=k2"},
        {"https://h/p", {}, "https://h/p"},
        {"https://h/p", {{"b", true}, {"a", false}, {"n", std::int64_t{-3}}}, "https://h/p?a=0&b=1&n=-3"},
        {"https://h/p", {{"u", std::uint64_t{18446744073709551615ULL}}}, "https://h/p?u=18446744073709551615"},
        // Characters that would change the query's structure are encoded, UTF-8 byte by byte.
        {"https://h/p",
         {{"resourceKey", std::vector<std::string>{"a&b=c", "x y#/?", "é~-._"}}},
         "https://h/p?resourceKey=a%26b%3Dc&resourceKey=x%20y%23%2F%3F&resourceKey=%C3%A9~-._"},
        {"https://h/p#frag", {{"k", std::string("v")}}, "https://h/p?k=v#frag"},
    };
    for (const auto& c : cases) {
        // All rows share the same assertion lines, so the expected URL is attached to a failure to
        // tell which row broke.
        SCOPED_TRACE(c.expected);
        const auto encoded = QueryArrayEncoding::encode(requestFor(c.url), c.parameters);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(encoded->url, c.expected);
    }
    // With no URL to extend, the encoder must return an error of the request-building kind instead
    // of a URL made of the query alone.
    const auto noURL = QueryArrayEncoding::encode(requestFor(""), {{"k", std::string("v")}});
    ASSERT_FALSE(noURL.ok());
    EXPECT_EQ(noURL.error().kind, YVNetworkError::Kind::RequestBuilding);
}

TEST(YVQueryEncoding, QueryFormKeepsSlashAndQuestionMark)
{
    // Here "/" and "?" stay literal, while the list encoder above turns them into %2F and %3F. The
    // space, "&", "=" and "+" are still escaped; a bare "+" matters because form decoding reads it
    // as a space.
    EXPECT_EQ(URLQueryEncoding::escape("a/b?c d&e=f+g~"), "a/b?c%20d%26e%3Df%2Bg~");
    const auto encoded = URLQueryEncoding::encode(
        requestFor("https://h/p"),
        {{"startNum", std::int64_t{0}}, {"resourceKey", std::string("K/1")}, {"overwrite", true}});
    // The parameters were given as startNum, resourceKey, overwrite; the result is sorted by key,
    // and the slash in K/1 is left alone.
    EXPECT_EQ(encoded->url, "https://h/p?overwrite=1&resourceKey=K/1&startNum=0");
}

TEST(YVNetworkConfig, ResourceLocationPrefix)
{
    // The location is static state shared by the whole process, so the test clears it again at the
    // end and later tests start without a prefix.
    YVNetworkConfig::setResourceLocation(12);
    EXPECT_EQ(YVNetworkConfig::resourceLocationPrefix(), "rl/12/");
    YVNetworkConfig::clearResourceLocation();
    EXPECT_EQ(YVNetworkConfig::resourceLocationPrefix(), "");
    // Zero is a real location and must not be confused with "none set": it yields rl/0/, whereas
    // the cleared state yields an empty string.
    YVNetworkConfig::setResourceLocation(0);
    EXPECT_EQ(YVNetworkConfig::resourceLocationPrefix(), "rl/0/");
    YVNetworkConfig::clearResourceLocation();
}

TEST(YVNetworkProvider, BuildsTheRequestWithSessionHeadersAndTheTargetsTimeOut)
{
    // The two callables supply the user agent and the GUID. Fixed strings keep the expected
    // headers independent of the machine, and the one GUID shows up in two headers: whole in
    // UniqueKey, and after the bar in YorviSvcType.
    YVNetworkProvider provider(
        platform::HttpTransport::shared(),
        YVNetworkSession({[] { return std::string("UA/1"); }, [] { return std::string("GUID-1"); }}));
    TestTarget target;
    target.targetHeaders.set("cookie", "PEMRA_SES=s1; ");
    target.targetTask = YVTargetTask::query({{"resourceKey", std::string("K")}});
    auto built = provider.buildRequest(target);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->url, "https://api.example.com/service/user/get?resourceKey=K");
    EXPECT_EQ(built->headers.value("User-Agent"), "UA/1");
    EXPECT_EQ(built->headers.value("YorviSvcType"), "Tavik/YV-EXVODIVERI Ver 0.1|GUID-1");
    EXPECT_EQ(built->headers.value("UniqueKey"), "GUID-1");
    // The target's own header must arrive byte for byte, including the trailing "; ".
    EXPECT_EQ(built->headers.value("cookie"), "PEMRA_SES=s1; ");
    // The target still has its default kind, SyncApi, which gives 30 seconds; the table further
    // down covers the other kinds.
    EXPECT_EQ(built->idleTimeout, std::chrono::seconds(30));

    // A header the target sets itself wins over the session's.
    target.targetHeaders.set("YorviSvcType", "own");
    // values() is compared with a one-element list, so the test also fails if the session's value
    // were kept beside the target's own.
    EXPECT_EQ(provider.buildRequest(target)->headers.values("YorviSvcType"), std::vector<std::string>{"own"});

    const std::pair<YVApiTargetKind, std::chrono::milliseconds> timeouts[] = {
        {YVApiTargetKind::QuivenApi, std::chrono::seconds(10)},
        {YVApiTargetKind::StorageApi, std::chrono::seconds(300)},
        {YVApiTargetKind::SyncApi, std::chrono::seconds(30)},
        {YVApiTargetKind::NoticeApi, std::chrono::seconds(30)},
    };
    for (const auto& [kind, timeout] : timeouts) {
        target.kind = kind;
        EXPECT_EQ(provider.buildRequest(target)->idleTimeout, timeout);
    }

    // Exactly one "/" between base URL and path; an empty path keeps the base URL.
    target.targetTask = YVTargetTask::plain();
    const std::tuple<std::string, std::string, std::string> joins[] = {
        {"https://h.example/", "/a/b", "https://h.example/a/b"},
        {"https://h.example", "a/b", "https://h.example/a/b"},
        {"https://h.example", "", "https://h.example"},
    };
    for (const auto& [base, path, url] : joins) {
        target.base = base;
        target.urlPath = path;
        EXPECT_EQ(provider.buildRequest(target)->url, url);
    }
    // The last join row left the path empty, so only the base URL can cause these failures: an
    // empty string, a scheme other than HTTP, a scheme without a host, and a host without a
    // scheme.
    for (const char* bad : {"", "ftp://h", "https://", "h.example/x"}) {
        target.base = bad;
        const auto failed = provider.buildRequest(target);
        ASSERT_FALSE(failed.ok()) << bad;
        EXPECT_EQ(failed.error().kind, YVNetworkError::Kind::RequestBuilding);
    }
}

TEST(YVNetworkProvider, SharedProviderTakesTheDeviceFactsOnce)
{
    // Read the GUID before it is reset below, because this value is what the shared provider's
    // headers are compared with, both before and after the reset.
    const std::string guid = YVDevice::guid();
    const auto& headers = YVNetworkProvider::shared().session().additionalHeaders();
    EXPECT_EQ(headers.value("User-Agent"), YVCommonTool::userAgent());
    EXPECT_EQ(headers.value("YorviSvcType"), "Tavik/YV-EXVODIVERI Ver 0.1|" + guid);
    EXPECT_EQ(headers.value("UniqueKey"), guid);
    // A new GUID reaches the headers only after a restart.
    YVDevice::resetGuid();
    EXPECT_NE(YVDevice::guid(), guid);
    EXPECT_EQ(YVNetworkProvider::shared().session().additionalHeaders().value("UniqueKey"), guid);
    // Comparing addresses shows that each call returns the same object, which is why the headers
    // taken at first use stay in force.
    EXPECT_EQ(&YVNetworkProvider::shared(), &YVNetworkProvider::shared());
    EXPECT_EQ(YVNetworkProvider::shared().completionQueue()->kind(), platform::DispatchQueue::Kind::Concurrent);
}

TEST(YVNetworkProvider, EnvelopeCodeTable)
{
    // The record goes through decode and back out through dictionary(), so the envelopes below
    // carry a result in the form the type itself writes.
    const json info = YVFileInfo::decode(json::parse(R"({
        "resourceKey": "RK", "resourcePath": "/a", "resourceNo": 1, "resourceType": "file", "fileType": "t",
        "resourceSize": 1, "createDate": 1, "updateDate": 1, "accessDate": 1, "storage": "s",
        "resourceLocation": 0, "copyright": "c", "folderType": "my", "totalFolderCount": 0, "totalFileCount": 0,
        "isLocked": false, "isProtected": false, "virus": "", "isThumbnail": false, "isUploaded": true,
        "isPasswordLocked": false, "isExif": false})"))
                          ->dictionary();
    struct Case
    {
        std::string name;
        std::string body;
        // Expected: the record (ok), or the error's kind, domain and code.
        bool ok;
        // The defaults let the success row stop after its ok flag; the loop does not read these
        // fields for it.
        YVNetworkError::Kind kind = YVNetworkError::Kind::Plain;
        std::string domain = {};
        std::int64_t code = 0;
    };
    // The code is taken as json so that a row can choose its type: envelope("0") writes text and
    // envelope(0) writes a number. The two flags drop a key altogether instead of setting it to
    // null.
    auto envelope = [&](json code, bool withMessage = true, bool withResult = true) {
        json value = {{"code", code}};
        if (withMessage)
            value["message"] = "folder missing";
        if (withResult)
            value["result"] = info;
        return value.dump();
    };
    // A code other than "0" gives a Plain error whose domain is the message and whose code is the
    // parsed number, so "+1008" becomes 1008. Text that is no signed 64-bit number, such as "a1",
    // "-" or the 20 digits, becomes -1, while both 64-bit limits still parse exactly. The message
    // is required even on success, and a number where text is expected is a type mismatch, not a
    // success.
    const Case cases[] = {
        {"success", envelope("0"), true},
        {"letter and digits", envelope("a1"), false, YVNetworkError::Kind::Plain, "folder missing", -1},
        {"negative", envelope("-5"), false, YVNetworkError::Kind::Plain, "folder missing", -5},
        {"plus sign", envelope("+1008"), false, YVNetworkError::Kind::Plain, "folder missing", 1008},
        {"empty", envelope(""), false, YVNetworkError::Kind::Plain, "folder missing", -1},
        {"sign only", envelope("-"), false, YVNetworkError::Kind::Plain, "folder missing", -1},
        {"20 digits", envelope("12345678901234567890"), false, YVNetworkError::Kind::Plain, "folder missing", -1},
        {"lowest", envelope("-9223372036854775808"), false, YVNetworkError::Kind::Plain, "folder missing",
         std::numeric_limits<std::int64_t>::min()},
        {"highest", envelope("9223372036854775807"), false, YVNetworkError::Kind::Plain, "folder missing",
         std::numeric_limits<std::int64_t>::max()},
        {"session code as text", envelope("2001"), false, YVNetworkError::Kind::Plain, "folder missing", 2001},
        {"missing result", envelope("0", true, false), false, YVNetworkError::Kind::Decoding, "YVNetworkMissingResult",
         -1},
        {"missing message", envelope("0", false), false, YVNetworkError::Kind::Decoding, "YVDecodingError",
         YVDecodingErrorKeyNotFound},
        {"integer code", envelope(0), false, YVNetworkError::Kind::Decoding, "YVDecodingError",
         YVDecodingErrorTypeMismatch},
        {"empty body", "", false, YVNetworkError::Kind::Decoding, "YVDecodingError", YVDecodingErrorDataCorrupted},
        {"HTML body", "<html></html>", false, YVNetworkError::Kind::Decoding, "YVDecodingError",
         YVDecodingErrorDataCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the success code, and its type decides how the envelope's code is
        // read: text here, an integer for the move answer below.
        const auto result = YVNetworkProvider::decodeEnvelope<YVFileInfo>(answer(200, c.body), "0");
        ASSERT_EQ(result.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(result->resourceKey(), "RK");
            continue;
        }
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().error.domain, c.domain);
        EXPECT_EQ(result.error().error.code, c.code);
        if (c.kind == YVNetworkError::Kind::Decoding) {
            // A decoding error keeps the answer it came from, so a caller can still get at the raw
            // body. The assertion has to precede the dereference on the next line.
            ASSERT_TRUE(result.error().answer);
            EXPECT_EQ(result.error().answer->data(), c.body);
        }
    }

    // The move answer compares an integer code.
    const json move = {{"resourceKey", "K"}, {"shareNo", 1}, {"resourceNo", 2}};
    const auto moved = YVNetworkProvider::decodeEnvelope<YVFileMoveResult>(
        answer(200, json({{"code", 0}, {"message", "ok"}, {"result", move}}).dump()), std::int64_t{0});
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->resourceNo(), 2);
    // This envelope has no result, yet the outcome is the server's own message and code 1200. The
    // code is therefore judged before a missing result is reported.
    const auto refused = YVNetworkProvider::decodeEnvelope<YVFileMoveResult>(
        answer(200, json({{"code", 1200}, {"message", "locked"}}).dump()), std::int64_t{0});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().error.domain, "locked");
    EXPECT_EQ(refused.error().error.code, 1200);

    // An error outcome passes through unchanged.
    const YVNetworkProvider::Outcome failure = YVNetworkError::requestBuilding("x");
    // The success code plays no part here: there is no answer to decode, so the request-building
    // kind must come back as it went in.
    EXPECT_EQ(YVNetworkProvider::decodeEnvelope<YVFileInfo>(failure, "0").error().kind,
              YVNetworkError::Kind::RequestBuilding);
}

TEST(YVAnswerLogText, KeepsSecretsAndHeadersOut)
{
    // The secrets sit in different places: a top-level key, two nested keys, and a cookie pair
    // inside the ordinary text of "note". The fifth is in the URL's query. The harmless message
    // and resourceKey are there to show that the rest of the body survives.
    const std::string body =
        R"({"code":2001,"message":"cookie error","PEMRA_SES":"tok1","result":{"accessToken":"tok2",)"
        R"("sessionId":"tok3","note":"PEMRA_SES=tok4; Path=/","resourceKey":"RK9"}})";
    const std::string line = YVAnswerLogText::withheldAnswer(2001, 200,
                                                             "https://api.example.com/service/user/get?"
                                                             "resourceKey=RK&token=tok5",
                                                             body);
    // "token=" is searched for as well, so the query's parameter name must be gone along with its
    // value.
    for (const char* secret : {"tok1", "tok2", "tok3", "tok4", "tok5", "token="})
        EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
    EXPECT_TRUE(line.starts_with("2001 error, result={")) << line;
    EXPECT_NE(line.find("cookie error"), std::string::npos);
    EXPECT_NE(line.find("RK9"), std::string::npos);
    EXPECT_NE(line.find("(status 200, path /service/user/get)"), std::string::npos) << line;

    // Long bodies are cut at a character boundary; non-JSON bodies are reduced to their size.
    const std::string longBody = json({{"message", std::string(1000, 'x') + "é"}}).dump();
    const std::string cut = YVAnswerLogText::body(longBody);
    // The three extra bytes are the dots, which are added on top of the limit.
    EXPECT_LE(cut.size(), YVAnswerLogText::kBodyLimit + 3);
    EXPECT_TRUE(cut.ends_with("..."));
    EXPECT_EQ(YVAnswerLogText::body("<html>secret</html>"), "<19 bytes, not JSON>");
    // A URL without a path is logged as "/", so the path in the log line is not left blank.
    EXPECT_EQ(YVAnswerLogText::path("https://h.example"), "/");
}
