/*
 * Calls SSOAuthAPI::verifyDomain against a controllable service and checks what its completion
 * receives, then compares two e-mail patterns over many texts. The fixture fills the service's
 * domain table through control(), verify() makes the call and pumps events until the completion
 * has run, and ssoError() takes the service error out of the login error. KPLoginManager and
 * HttpTransport are shared objects, so a test that needs another flavour or other CAs sets them
 * before it calls verify(). The service's request log shows what was sent, or that nothing was.
 */
#include "KPLogin/API/SSOAuthAPI.h"
#include "KPLogin/Controller/LoginViewModelInnerError.h"
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"
#include "tests/kplogin/KPLoginFixture.h"

#include <unicode/regex.h>

namespace kptest {
namespace {

using namespace std::chrono_literals;
using SSOKind = SSOAuthAPI::Error::Kind;
using InnerKind = LoginViewModelInnerError::Kind;
// Holds the whole address with its @ unescaped. It is both the path looked up in the request log
// and the end of the URL expected from asURLRequest().
constexpr const char* kVerifyPath = "/authapi/v2/domains/ann.lee@kaltopemra.example/verify";

// What one completion delivered, kept so that a test can check it after the call. The default
// value also stands for a completion that did not come, since verify() falls back to it.
struct VerifyOutcome
{
    bool externalBrowser = false;
    std::optional<nlohmann::json> answer;
    std::optional<LoginViewModelInnerError> error;
    // True when the completion ran before verifyDomain returned, which tells a local refusal from
    // an answer that came through the event loop.
    bool atOnce = false;
};

class DomainVerification : public LoginFixture
{
protected:
    // Seeds an e-mail domain and a phone number. The number is keyed without dashes, so
    // 12-345-6789 finds its entry only once the dashes are gone.
    DomainVerification()
    {
        control().post("/auth/domains",
                       {{"domains",
                         {{"kaltopemra.example", {{"isUsingExternalBrowser", true}, {"message", "hello"}}},
                          {"123456789", {{"isMailDomain", false}}}}}});
    }

    // Turns the completion into a return value by pumping events until it has run. If it does not
    // come in time, the test fails here and an empty outcome is returned, so an unset optional is
    // not read.
    VerifyOutcome verify(std::optional<std::string> account, std::optional<std::string> country = std::nullopt)
    {
        std::optional<VerifyOutcome> outcome;
        // The completion copies this flag. Clearing it right after the call is what separates a
        // completion made inside verifyDomain from a later one.
        bool inCall = true;
        SSOAuthAPI::verifyDomain(
            account, country,
            [&](bool flag, std::optional<nlohmann::json> answer, std::optional<LoginViewModelInnerError> error) {
                EXPECT_FALSE(outcome) << "the completion runs once";
                outcome = VerifyOutcome{flag, std::move(answer), std::move(error), inCall};
            });
        inCall = false;
        EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(VerifyOutcome{});
    }
    // Posts a table with just this entry, which takes the place of the one seeded by the
    // constructor.
    void answerWith(const nlohmann::json& entry)
    {
        control().post("/auth/domains", {{"domains", {{"kaltopemra.example", entry}}}});
    }
    // Gives nullopt for a success and also for an error of another kind, such as a local refusal,
    // so asserting that there is a value checks the kind as well.
    std::optional<SSOAuthAPI::Error> ssoError(const VerifyOutcome& outcome)
    {
        if (!outcome.error || outcome.error->kind() != InnerKind::checkSSODomainFailed)
            return std::nullopt;
        return outcome.error->ssoError();
    }
};

TEST_F(DomainVerification, AnEmailAccountIsLookedUpByItsWholeAddress)
{
    const VerifyOutcome outcome = verify("ann.lee@kaltopemra.example");
    EXPECT_FALSE(outcome.atOnce) << "the answer comes through the main queue";
    EXPECT_TRUE(outcome.externalBrowser);
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ((*outcome.answer)["phoneLoginResource"]["message"], "hello");
    EXPECT_FALSE(outcome.error);
    const auto logged = control().requestsTo(kVerifyPath);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_TRUE(logged[0].host.starts_with(kAdminHost)) << logged[0].host;
    EXPECT_EQ(logged[0].param("deviceId"), KPLoginManager::shared().deviceUUID());
    EXPECT_EQ(logged[0].param("language"), "ko_KR");
    // With no country given the parameter is left out, not sent empty. The count of two below then
    // rules out anything beyond deviceId and language.
    EXPECT_FALSE(logged[0].param("countryCode"));
    EXPECT_EQ(logged[0].params.size(), 2u);
    EXPECT_EQ(logged[0].header("X-OCN"), "13");
}

// Under calveropemra the dashes go before the path is built, so 12-345-6789 is asked for as
// 123456789, with the country as countryCode. The second half runs accounts that are refused
// locally.
TEST_F(DomainVerification, PhoneNumbersLoseTheirDashesOutsidePemra)
{
    KPLoginManager::shared().setUp(config(TargetType::calveropemra));
    const VerifyOutcome phone = verify("12-345-6789", "82");
    EXPECT_FALSE(phone.error);
    EXPECT_FALSE(phone.externalBrowser);
    const auto logged = control().requestsTo("/authapi/v2/domains/123456789/verify");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].param("countryCode"), "82");

    // Local refusals: nothing is sent, and the completion runs at once.
    KPLoginManager::shared().setUp(config(TargetType::pemra));
    // Drops the phone lookup made above, so that the empty log at the end speaks for the refusals
    // alone.
    control().clearRequests();
    struct Refusal
    {
        std::optional<std::string> account;
        TargetType flavour;
        const char* key;
    };
    // The number that calveropemra looked up is refused under pemra, with a key of its own. Under
    // kaltoPemra the key depends on the text: a space, or capitals in the domain, gives the search
    // error, while 12345 and a missing account give the invalid-account one.
    const Refusal refusals[] = {
        {"12-345-6789", TargetType::pemra, "login_error_invalid_account_qob"},
        {"ann lee@kaltopemra.example", TargetType::kaltoPemra, "welogin_search_account_error"},
        {"ann@KaltoPemra.example", TargetType::kaltoPemra, "welogin_search_account_error"},
        {"12345", TargetType::kaltoPemra, "login_error_invalid_account"},
        {std::nullopt, TargetType::kaltoPemra, "login_error_invalid_account"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.account.value_or("(none)"));
        KPLoginManager::shared().setUp(config(refusal.flavour));
        const VerifyOutcome outcome = verify(refusal.account);
        EXPECT_TRUE(outcome.atOnce);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), InnerKind::accountLocalVerifyError);
        // The error keeps the account as it was given; a missing one becomes an empty text.
        EXPECT_EQ(outcome.error->text(), refusal.account.value_or(""));
        EXPECT_EQ(outcome.error->displayErrorKey(), refusal.key);
        EXPECT_FALSE(outcome.answer);
    }
    EXPECT_TRUE(control().requests().empty());
}

TEST_F(DomainVerification, EveryAnswerBecomesItsOutcome)
{
    struct Row
    {
        const char* name;
        nlohmann::json entry; // null: the account is not in the table
        // No value means that the reply has to count as a success; key is then not read.
        std::optional<SSOKind> kind;
        const char* key;
        // No row changes the default, so the text "true" in isUsingExternalBrowser must not pass
        // for the boolean.
        bool flag = false;
    };
    // A code counts only as text: "X" becomes an unknown error, while the number 5 leaves the
    // answer a success. A JSON list passes too, but HTML with status 500 and an empty body with
    // status 200 both end as json errors.
    const Row rows[] = {
        {"unknown account", nullptr, SSOKind::notFound, "welogin_search_account_error"},
        {"another code", {{"extra", {{"code", "X"}}}}, SSOKind::unknown, "login_error_server_error"},
        {"a numeric code", {{"extra", {{"code", 5}}}}, std::nullopt, nullptr},
        {"flag as text", {{"isUsingExternalBrowser", "true"}}, std::nullopt, nullptr},
        {"bad request",
         {{"status", 400}, {"extra", {{"code", "BAD_REQUEST"}}}},
         SSOKind::badRequest,
         "login_error_invalid_account"},
        {"server error code",
         {{"status", 500}, {"extra", {{"code", "INTERNAL_SERVER_ERROR"}}}},
         SSOKind::internalServerError,
         "login_error_server_error"},
        {"HTML",
         {{"status", 500}, {"body", "<html><body>oops</body></html>"}},
         SSOKind::json,
         "login_error_server_error"},
        {"no content", {{"status", 204}, {"body", nullptr}}, SSOKind::unknown, "login_error_server_error"},
        {"empty body",
         {{"status", 200}, {"body", ""}, {"contentType", "application/json"}},
         SSOKind::json,
         "login_error_server_error"},
        {"a list", {{"status", 200}, {"body", "[1]"}, {"contentType", "application/json"}}, std::nullopt, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.entry.is_null())
            control().post("/auth/domains", {{"domains", nlohmann::json::object()}});
        else
            answerWith(row.entry);
        const VerifyOutcome outcome = verify("ann.lee@kaltopemra.example");
        EXPECT_FALSE(outcome.atOnce);
        EXPECT_EQ(outcome.externalBrowser, row.flag);
        const auto error = ssoError(outcome);
        if (!row.kind) {
            // Looks at the whole error, because ssoError() would hide one of another kind.
            EXPECT_FALSE(outcome.error);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, *row.kind) << error->description();
        EXPECT_EQ(error->displayErrorText(), row.key);
        EXPECT_EQ(outcome.error->displayErrorKey(), row.key);
        EXPECT_FALSE(outcome.answer);
    }
    answerWith({{"status", 204}, {"body", nullptr}});
    EXPECT_EQ(ssoError(verify("ann.lee@kaltopemra.example"))->description(),
              "failed to verify domain: 204 - no content");
    answerWith({{"extra", {{"code", "X"}}}});
    const std::string text = ssoError(verify("ann.lee@kaltopemra.example"))->description();
    // Only the file name at the start and the code at the end are compared, so the text between
    // them may change.
    EXPECT_TRUE(text.ends_with(": X") && text.starts_with("(\"SSOAuthAPI.cpp\"")) << text;
}

// Covers failures below HTTP: a certificate that is not trusted in a real connection, and a
// time-out handed to makeResult() as a finished result, so that the test does not have to wait for
// it.
TEST_F(DomainVerification, TransportFailuresShowTheNetworkTexts)
{
    // The system's CAs do not know the service's test CA.
    platform::HttpTransport::shared().setSettings({{}, service_.httpSettings().connectTo});
    const VerifyOutcome untrusted = verify("ann.lee@kaltopemra.example");
    // Restored before the first ASSERT, which returns on failure and would otherwise leave the
    // shared transport without the test CA for later tests.
    platform::HttpTransport::shared().setSettings(service_.httpSettings());
    ASSERT_TRUE(ssoError(untrusted));
    EXPECT_EQ(ssoError(untrusted)->kind, SSOKind::network);
    EXPECT_EQ(untrusted.error->displayErrorKey(), "login_ssl_domain_error");

    // A 60 s time-out is the transport's: its outcome is read as any other.
    const SSOAuthAPI target(SSOAuthAPI::Case::pemraDomainVerify, "ann.lee@kaltopemra.example");
    platform::HttpResult timedOut;
    timedOut.error = platform::NetworkError::network(platform::NetworkErrorCode::TimedOut, "timed out");
    const auto result = target.makeResult({}, timedOut);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->displayErrorText(), "login_fail_network");
    const auto built = target.asURLRequest();
    ASSERT_TRUE(std::holds_alternative<platform::HttpRequest>(built));
    EXPECT_EQ(std::get<platform::HttpRequest>(built).idleTimeout, 60s);
    EXPECT_EQ(std::get<platform::HttpRequest>(built).url, std::string("https://") + kAdminHost + kVerifyPath);
    EXPECT_FALSE(SSOAuthAPI::fromRawValue(target.rawValue()));
}

// The e-mail pattern of the older form, which backtracks exponentially on a near miss.
constexpr const char* kOlderEmailPattern = "[A-Za-z0-9\\-_.!]+@([a-z0-9]+[\\-.!]?[a-z0-9]*)+";

// Holds one compiled pattern, so that trying it on thousands of texts does not compile it each
// time.
class EmailPatternMatcher
{
public:
    explicit EmailPatternMatcher(const char* pattern)
    {
        // ICU functions do nothing when the status passed in already holds a failure, so it has to
        // start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        compiled_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
        EXPECT_TRUE(U_SUCCESS(status));
    }
    bool matches(const std::string& text) const
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(icu::UnicodeString::fromUTF8(text), status));
        return U_SUCCESS(status) && matcher->matches(status);
    }

private:
    std::unique_ptr<icu::RegexPattern> compiled_;
};

TEST(EmailAccountPattern, TakesWhatTheOlderFormTookWithoutItsBacktracking)
{
    // After the @, a dash, dot or exclamation mark may end the text but may not begin it or follow
    // another one. Capitals and underscores are taken only before the @.
    const std::pair<const char*, bool> table[] = {
        {"ann@kaltopemra.example", true},
        {"A.n-n_!9@a1-b.c!d", true},
        {"ann@a-", true},
        {"ann@a--b", false},
        {"ann@-a", false},
        {"ann@Kalto.example", false},
        {"an n@a.b", false},
        {"ann@", false},
        {"@a.b", false},
        {"ann@a@b", false},
        {"ann@a_b", false},
        {"ann@a.b.", true},
    };
    for (const auto& [text, accepted] : table)
        EXPECT_EQ(_isValidateByRegex(text, kEmailAccountPattern), accepted) << text;

    // Every text "x@" + up to 5 characters of the alphabet: both forms agree.
    const EmailPatternMatcher current(kEmailAccountPattern);
    const EmailPatternMatcher older(kOlderEmailPattern);
    // A letter and a digit, the three separators, and A, @ and _, which the part after the @ must
    // refuse.
    const std::string alphabet = "a1-.!A@_";
    std::vector<std::string> texts{"x@"};
    // The list grows while it is walked, hence the index: push_back would invalidate an iterator.
    // Each text under 7 characters adds eight longer ones, giving 1 + 8 + 64 + 512 + 4096 + 32768
    // = 37449 texts.
    for (std::size_t next = 0; next < texts.size(); ++next) {
        if (texts[next].size() < 7) {
            for (char c : alphabet)
                texts.push_back(texts[next] + c);
        }
    }
    for (const std::string& text : texts)
        ASSERT_EQ(current.matches(text), older.matches(text)) << text;

    // A long near miss is refused at once (the older form would not finish in a lifetime).
    std::string nearMiss = "a@";
    nearMiss.append(9997, 'a');
    nearMiss += 'A';
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(_isValidateByRegex(nearMiss, kEmailAccountPattern));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

} // namespace
} // namespace kptest
