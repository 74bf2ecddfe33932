// The notice, document-viewer and domain-lookup targets against the local drive service: their wire
// forms, the records with their decoding rules and getters, and the answer rules of the facade.

#include "app/foundation/YVDevice.h"
#include "app/rest/DocViewerApi.h"
#include "app/rest/NoticeApi.h"
#include "app/rest/QuivenApi.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkModel_Notice.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVNoticeListResult.h"
#include "tests/rest/DriveTargetFixture.h"

#include <nlohmann/json.hpp>

#include <mutex>

using nlohmann::json;

namespace {

// One notice with every required key; `extra` adds or replaces keys (null removes one).
json serviceNotice(const json& extra = json::object())
{
    json notice = {{"noticeUuid", "u1"},      {"detailUrl", "/n"}, {"startTime", 5000}, {"endTime", 9000},
                   {"updateTime", 1000000},   {"popupType", 1},    {"activeStatus", 1}, {"processStatus", 2},
                   {"curServerTime", 7000.5}, {"noticeType", 1}};
    // The text "<absent>" erases the key, while a JSON null is stored as null. The cases need
    // both, since a required key may fail by being missing or by being null.
    for (const auto& [key, value] : extra.items()) {
        if (value.is_string() && value.get<std::string>() == "<absent>")
            notice.erase(key);
        else
            notice[key] = value;
    }
    return notice;
}

// Compares the field name byte for byte, because the notice requests spell Cookie and the viewer
// and function requests spell cookie. The first match wins; a missing field gives nullopt, which
// differs from a field with an empty value.
std::optional<std::string> serviceExactHeader(const yvtest::LoggedRequest& request, const std::string& name)
{
    for (const auto& [field, value] : request.headers)
        if (field == name)
            return value;
    return std::nullopt;
}

class YVServiceTargetsTest : public yvtest::DriveTargetFixture
{
protected:
    // Sends one target synchronously and returns what the service logged for it. The log is
    // cleared first, so a count other than one means the request did not arrive or was sent again.
    yvtest::LoggedRequest sentOnce(const YVApiTargetPtr& target)
    {
        control().clearRequests();
        YVNetworkProvider::shared().sendAndWait(target, 0);
        const auto logged = control().requests();
        if (logged.size() != 1)
            throw std::runtime_error("expected one request, the service logged " + std::to_string(logged.size()));
        return logged.front();
    }

    // Sets the list and the envelope code that the service answers with from now on; a code other
    // than 200 makes a well-formed failure.
    void setNotices(const json& notices, int code = 200)
    {
        control().post("/notices", {{"notices", notices}, {"code", code}});
    }

    // Runs the facade call and waits for its reply. The list comes back only on success; on
    // failure the result is empty and the error is copied to the caller. On success *error keeps
    // its old value, so it says nothing about that call.
    std::optional<std::vector<YVNoticeModel>> notices(bool isLogin, YVNetworkError* error = nullptr)
    {
        yvtest::Reply<std::vector<YVNoticeModel>> reply;
        YVNetwork::getNoticeListWithIsLogin(isLogin, "gPemra_Drive", "12.1", "4.2.0", "ko_KR", "guid-1", "d1",
                                            reply.success(), reply.failure());
        EXPECT_TRUE(await(reply));
        if (reply.error && error)
            *error = *reply.error;
        return reply.value;
    }
};

} // namespace

TEST_F(YVServiceTargetsTest, NoticeRequestsCarryTheFixedQueryTheRequestIdAndTheCookieAfterLogin)
{
    // The eight query items arrive sorted by name. Five come from the arguments of make;
    // archive=Y, os=dmac and ver=4.0 are the same for both paths. The system version is the third
    // argument and the application version the fourth, so swapping them would change osVer=12.1
    // and appVer=4.2.0.
    const auto expectQuery = [](const yvtest::LoggedRequest& r) {
        EXPECT_EQ(r.query,
                  "app=gPemra_Drive&appVer=4.2.0&archive=Y&domainId=d1&language=ko_KR&os=dmac&osVer=12.1&ver=4.0");
        EXPECT_EQ(serviceExactHeader(r, "x-request-id"), "guid-1");
        EXPECT_EQ(serviceExactHeader(r, "Content-Type"), "charset=UTF-8");
    };
    const auto before = sentOnce(NoticeApi::make({false, "gPemra_Drive", "12.1", "4.2.0", "ko_KR", "guid-1", "d1"}));
    EXPECT_EQ(before.method, "GET");
    EXPECT_EQ(before.rawPath, NoticeApi::kBeforeLoginPath);
    // Session cookies are kept at this point, as the request after login shows, so their absence
    // here comes from the login flag.
    EXPECT_FALSE(before.header("Cookie"));
    EXPECT_EQ(before.status, 200);
    expectQuery(before);

    const auto after = sentOnce(NoticeApi::make({true, "gPemra_Drive", "12.1", "4.2.0", "ko_KR", "guid-1", "d1"}));
    EXPECT_EQ(after.rawPath, NoticeApi::kAfterLoginPath);
    EXPECT_EQ(serviceExactHeader(after, "Cookie"), "PEMRA_SES=session-1; PEMRA_LOC=kr;");
    expectQuery(after);

    // Logged in but without kept cookies the header is there, empty (the wire drops an empty field, so
    // the request as built tells); before login there is none.
    YVLoginCookieManager::clearCookies();
    const auto built = YVNetworkProvider::shared().buildRequest(*NoticeApi::make({true, "a", "b", "c", "d", "g", "e"}));
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->headers.value("Cookie"), "");
    EXPECT_FALSE(YVNetworkProvider::shared().buildRequest(*NoticeApi::make({}))->headers.contains("Cookie"));
}

TEST_F(YVServiceTargetsTest, ViewerAndDomainLookupRequestsInTheirWireForms)
{
    const auto viewer = sentOnce(DocViewerApi::make());
    EXPECT_EQ(viewer.method, "GET");
    EXPECT_EQ(viewer.rawPath, "/api/v1/document-formats");
    EXPECT_EQ(viewer.query, "");
    EXPECT_EQ(serviceExactHeader(viewer, "cookie"), "PEMRA_SES=session-1; PEMRA_LOC=kr;");

    const auto config = sentOnce(QuivenApi::make(QuivenApi::config{"F056", "100001"}));
    EXPECT_EQ(config.method, "GET");
    EXPECT_EQ(config.rawPath, QuivenApi::kConfigPath);
    EXPECT_EQ(config.query, "functionCode=F056&userIdNo=100001");
    EXPECT_EQ(serviceExactHeader(config, "cookie"), "PEMRA_SES=session-1; PEMRA_LOC=kr;");

    // The parameters travel in the query, sorted by name, although this is a POST with a form
    // Content-Type; the body stays empty. The fields are given as number, country, language and
    // arrive as countryCode, language, phoneNo.
    const auto phone = sentOnce(QuivenApi::make(QuivenApi::verifyPhoneNumber{"0101234", "82", "ko"}));
    EXPECT_EQ(phone.method, "POST");
    EXPECT_EQ(phone.rawPath, QuivenApi::kVerifyPhoneNumberPath);
    EXPECT_EQ(phone.query, "countryCode=82&language=ko&phoneNo=0101234");
    EXPECT_EQ(phone.bodySize, 0);
    EXPECT_EQ(serviceExactHeader(phone, "Content-Type"), "application/x-www-form-urlencoded");

    // The domain is a path segment with a closing slash, not a query item, and this request
    // carries no cookie even with a session kept.
    const auto domain = sentOnce(QuivenApi::make(QuivenApi::verifyDomain{"tenant.example"}));
    EXPECT_EQ(domain.method, "GET");
    EXPECT_EQ(domain.rawPath, "/api/api/domain/verifyDomain/tenant.example/");
    EXPECT_FALSE(domain.header("cookie"));

    // The viewer's and the function check's cookie header stays, empty, without a session.
    YVLoginCookieManager::clearCookies();
    auto& provider = YVNetworkProvider::shared();
    EXPECT_EQ(provider.buildRequest(*DocViewerApi::make())->headers.value("cookie"), "");
    EXPECT_EQ(provider.buildRequest(*QuivenApi::make(QuivenApi::config{}))->headers.value("cookie"), "");

    // Ten seconds for the domain lookup, the session's time-out for the others; nobody re-sends.
    EXPECT_EQ(provider.buildRequest(*QuivenApi::make(QuivenApi::config{}))->idleTimeout, std::chrono::seconds(10));
    EXPECT_EQ(provider.buildRequest(*DocViewerApi::make())->idleTimeout, std::chrono::seconds(30));
    EXPECT_EQ(QuivenApi::make(QuivenApi::config{})->apiRetryTimes(), 0);
    EXPECT_EQ(NoticeApi::make({})->apiRetryTimes(), 0);
}

TEST_F(YVServiceTargetsTest, NoticeRecordsDecodeByTheirRules)
{
    // extra is laid over a valid notice. Each refused row changes one key, so its failure points
    // to one rule: the range 0 to 2 of popupType, a required key missing or null, or a value of
    // the wrong JSON type. Optional keys may be null but not of another type.
    struct Case
    {
        const char* name;
        json extra;
        bool decodes;
    };
    const Case cases[] = {
        {"every required key only", json::object(), true},
        {"optional keys null", {{"title", nullptr}, {"updateCondition", nullptr}, {"callApiTimes", nullptr}}, true},
        {"optional keys set",
         {{"title", "t"},
          {"downloadLinkUrl", "d"},
          {"updateVersion", "4.3"},
          {"updateCondition", 1},
          {"callApiTimes", {1, 2}},
          {"popupContent", "p"},
          {"downloadLinkUrlBackup", "b"}},
         true},
        {"popup type 0", {{"popupType", 0}}, true},
        {"popup type 2", {{"popupType", 2}}, true},
        {"popup type 3", {{"popupType", 3}}, false},
        {"popup type -1", {{"popupType", -1}}, false},
        {"no noticeUuid", {{"noticeUuid", "<absent>"}}, false},
        {"detailUrl null", {{"detailUrl", nullptr}}, false},
        {"startTime as text", {{"startTime", "5000"}}, false},
        {"noticeType fractional", {{"noticeType", 1.5}}, false},
        {"title a number", {{"title", 3}}, false},
        {"callApiTimes of texts", {{"callApiTimes", {"1"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = YVNoticeModel::decode(serviceNotice(c.extra));
        EXPECT_EQ(decoded.ok(), c.decodes);
        // One bad notice fails the whole envelope.
        const json body = {{"code", 200},
                           {"message", "ok"},
                           {"data", {{"notices", {serviceNotice(), serviceNotice(c.extra)}}, {"count", 2}}}};
        // The envelope holds a valid notice next to the one under test, and its code is 200, so a
        // refusal can come from the second notice alone.
        EXPECT_EQ((YVNetworkModel_Notice<YVNoticeListResult>::decode(body).ok()), c.decodes);
    }

    const auto full = YVNoticeModel::decode(serviceNotice({{"title", "t"}, {"callApiTimes", {1, 2}}})).value();
    EXPECT_EQ(full.noticeUuid(), "u1");
    EXPECT_EQ(full.title(), "t");
    EXPECT_FALSE(full.downloadLinkUrl());
    // startT gives the raw 5000, startTime and endTime divide by 1000 and give 5.0 and 9.0, while
    // curServerTime stays undivided at 7000.5. Comparing the values directly would therefore mix
    // two units.
    EXPECT_EQ(full.startT(), 5000);
    EXPECT_EQ(full.startTime(), 5.0);
    EXPECT_EQ(full.endTime(), 9.0);
    EXPECT_EQ(full.curServerTime(), 7000.5);
    EXPECT_EQ(full.activeStatus(), 1);
    EXPECT_EQ(full.processStatus(), 2);
    EXPECT_EQ(full.callApiTimes(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(full.isNewNotice());
}

TEST_F(YVServiceTargetsTest, NoticeGettersDeriveUpdateFlagsAndIdentifiers)
{
    const auto notice = [](const json& extra) { return YVNoticeModel::decode(serviceNotice(extra)).value(); };
    // Only the value 1 forces an update: absent, 0 and 2 give false, so the getter is not a test
    // for non-zero.
    EXPECT_FALSE(notice({}).forceUpdate());
    EXPECT_TRUE(notice({{"updateCondition", 1}}).forceUpdate());
    EXPECT_FALSE(notice({{"updateCondition", 0}}).forceUpdate());
    EXPECT_FALSE(notice({{"updateCondition", 2}}).forceUpdate());
    for (int type : {1, 2, 3, 4, 5})
        EXPECT_EQ(notice({{"noticeType", type}}).isUpdateNotice(), type == 2 || type == 4) << type;

    // readId joins the uuid and updateTime with a dash. The number is written in short decimal
    // form, without an exponent for these values, and a whole number gets ".0": 1000000 becomes
    // 1000000.0. A change of this format would change the identifier of the same notice.
    EXPECT_EQ(notice({}).readId(), "u1-1000000.0");
    EXPECT_EQ(notice({{"updateTime", 1.5}}).readId(), "u1-1.5");
    EXPECT_EQ(notice({{"updateTime", 1718000000123.0}}).readId(), "u1-1718000000123.0");
    EXPECT_EQ(notice({{"updateTime", 0.1}}).readId(), "u1-0.1");

    // The detail URL takes its language from the shared device object, so it is fixed here before
    // the getters run.
    YVDevice::sharedDevice().setSystemLanguage("ko_KR");
    EXPECT_EQ(notice({}).noticeDetailUrl(), "/n?noticeUuid=u1&language=ko_KR&os=dmac");
    EXPECT_EQ(notice({{"detailUrl", "https://h/x?a=1"}}).noticeDetailUrl(),
              "https://h/x?a=1?noticeUuid=u1&language=ko_KR&os=dmac");

    // Built without JSON: the initial values, every property writable.
    YVNoticeModel plain;
    EXPECT_EQ(plain.popupType(), YVNoticePopupType::Popup);
    // An empty uuid and the time 0.0 leave just the separator and the number; the dash is not a
    // minus sign.
    EXPECT_EQ(plain.readId(), "-0.0");
    plain.setIsNewNotice(true);
    plain.setUpdateCondition(1);
    EXPECT_TRUE(plain.isNewNotice());
    EXPECT_TRUE(plain.forceUpdate());
}

TEST_F(YVServiceTargetsTest, NoticeListSucceedsOnlyOnTheIntegerCode200)
{
    setNotices(json::array({serviceNotice(), serviceNotice({{"noticeUuid", "u2"}, {"noticeType", 4}})}));
    const auto before = notices(false);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 2u);
    EXPECT_EQ((*before)[1].noticeUuid(), "u2");
    EXPECT_TRUE((*before)[1].isUpdateNotice());
    EXPECT_TRUE(notices(true));

    YVNetworkError error;
    // The body decodes, but its code is 0, so the failure is Status; the next answer has code 200
    // and fails earlier, while the notice is decoded.
    setNotices(json::array({serviceNotice()}), 0);
    EXPECT_FALSE(notices(false, &error));
    EXPECT_EQ(error.kind, YVNetworkError::Kind::Status);

    setNotices(json::array({serviceNotice({{"popupType", 3}})}));
    EXPECT_FALSE(notices(false, &error));
    EXPECT_EQ(error.kind, YVNetworkError::Kind::Decoding);

    // A text "200" is not the integer code.
    yvtest::DriveFault text;
    text.path = NoticeApi::kBeforeLoginPath;
    text.body = R"({"code":"200","message":"ok","data":{"notices":[],"count":0}})";
    control().addFault(text);
    EXPECT_FALSE(notices(false, &error));
    EXPECT_EQ(error.kind, YVNetworkError::Kind::Decoding);
}

TEST_F(YVServiceTargetsTest, AdminConfigSucceedsOnlyOnTheText00)
{
    control().post("/admin-functions",
                   {{"list", {{{"functionAuth", true}, {"functionCode", "F056"}, {"userIdNo", "100001"}}}}});
    yvtest::Reply<std::vector<AdminConfigResult>> reply;
    YVNetwork::getAdminConfigWithCode("F056", "100001", reply.success(), reply.failure());
    ASSERT_TRUE(await(reply));
    ASSERT_TRUE(reply.value);
    ASSERT_EQ(reply.value->size(), 1u);
    EXPECT_TRUE(reply.value->front().functionAuth());
    EXPECT_EQ(reply.value->front().functionCode(), "F056");
    EXPECT_EQ(reply.value->front().userIdNo(), "100001");

    // The first body decodes and fails on the text "0", which is not "00". The second has a number
    // where text is required. The third has the right code but a record without functionAuth,
    // which fails the whole list.
    const std::pair<const char*, YVNetworkError::Kind> odd[] = {
        {R"({"returnCode":"0","returnMessage":"m","data":[]})", YVNetworkError::Kind::Status},
        {R"({"returnCode":0,"returnMessage":"m","data":[]})", YVNetworkError::Kind::Decoding},
        {R"({"returnCode":"00","returnMessage":"m","data":[{"functionCode":"F056","userIdNo":"1"}]})",
         YVNetworkError::Kind::Decoding},
    };
    for (const auto& [body, kind] : odd) {
        SCOPED_TRACE(body);
        yvtest::DriveFault fault;
        fault.path = QuivenApi::kConfigPath;
        fault.body = body;
        // Good for one request, so a fault does not remain for the next row.
        fault.times = 1;
        control().addFault(fault);
        yvtest::Reply<std::vector<AdminConfigResult>> failed;
        YVNetwork::getAdminConfigWithCode("F056", "100001", failed.success(), failed.failure());
        ASSERT_TRUE(await(failed));
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(failed.error->kind, kind);
    }
}

TEST_F(YVServiceTargetsTest, ViewerFormatsComeAsTheBareBodyOnTheMainQueue)
{
    control().post("/viewer-formats", {{"items", {"DOCX", "PDF"}}});
    yvtest::Reply<YVDocumentViewer> reply;
    YVNetwork::documentViewerListWithSuccess(reply.success(), reply.failure());
    ASSERT_TRUE(await(reply));
    ASSERT_TRUE(reply.value);
    EXPECT_EQ(reply.value->items(), (std::vector<std::string>{"DOCX", "PDF"}));
    EXPECT_EQ(reply.value->encode(), (json{{"items", {"DOCX", "PDF"}}}));
    EXPECT_TRUE(reply.onMain);

    // An empty list is a success, unlike a missing or null items key in the rows below.
    control().post("/viewer-formats", {{"items", json::array()}});
    yvtest::Reply<YVDocumentViewer> empty;
    YVNetwork::documentViewerListWithSuccess(empty.success(), empty.failure());
    ASSERT_TRUE(await(empty));
    ASSERT_TRUE(empty.value);
    EXPECT_TRUE(empty.value->items().empty());

    // The body has no envelope: items must be at the top level. The third row wraps it in code and
    // result and is refused for that reason.
    for (const char* body : {R"({"formats":["PDF"]})", R"({"items":null})", R"({"code":"0","result":{"items":[]}})"}) {
        SCOPED_TRACE(body);
        yvtest::DriveFault fault;
        fault.path = DocViewerApi::kFormatsPath;
        fault.body = body;
        fault.times = 1;
        control().addFault(fault);
        yvtest::Reply<YVDocumentViewer> failed;
        YVNetwork::documentViewerListWithSuccess(failed.success(), failed.failure());
        ASSERT_TRUE(await(failed));
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(failed.error->kind, YVNetworkError::Kind::Decoding);
        // Failures arrive on the main queue as well, so callers need no switch of their own.
        EXPECT_TRUE(failed.onMain);
    }
}
