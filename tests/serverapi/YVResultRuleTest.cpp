/*
 * Checks how a server answer is judged by the code in its JSON, first by the network manager's
 * rule and then by the connector's. Tests pass ready-made answers and URLs straight to the static
 * rule functions and compare the error, if there is one, and the notices to post. The rest covers
 * what the rules build on: URL matching, reading integers from loosely typed JSON, and filling the
 * file lock details. Resource location is shared factory state, so tests that change it use the
 * fixture that resets it.
 */
#include "app/serverapi/YVAPIConnector.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVFileLockDetailInfo.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Kind = YVHTTPNetWorkMannager::RuleKind;
using nlohmann::json;

namespace {

constexpr const char* kDriveURL = "https://drive-api.kaltopemra.example/service/sync/folder/list";
// Differs from the drive URL in the matrix for code 2001 only, where it raises no cookie notice;
// 2002 raises one on both.
constexpr const char* kUploadURL = "https://files.example/file/copy.api";

// What the client's rule must do with one answer.
struct Expected
{
    const char* errorDomain; // nullptr: success
    // Notices are independent of the error: a blocking call can succeed and still have one to
    // post.
    bool readOnlyNotice;
    bool cookieNotice;
};

// The method text stays "GET" and the status 200 for every kind, so differences between the matrix
// columns come from the kind alone.
void expectRuling(Kind kind, const std::string& url, const json& answer, Expected expected)
{
    const auto ruling = YVHTTPNetWorkMannager::ruleOnAnswer(kind, "GET", url, 200, answer);
    const std::string label = url + " " + answer.dump() + " kind " + std::to_string(static_cast<int>(kind));
    if (expected.errorDomain) {
        // Guards the dereferences below. On failure it leaves only this helper, so the caller's
        // loop goes on with the next case.
        ASSERT_TRUE(ruling.error) << label;
        EXPECT_EQ(ruling.error->domain, expected.errorDomain) << label;
        // Reading the expected code through YVAnswer lets the number 2001 and the text "2001"
        // share one check.
        EXPECT_EQ(ruling.error->code, YVAnswer::code(answer)) << label;
        EXPECT_FALSE(ruling.error->hasUserInfo()) << label;
    } else {
        EXPECT_FALSE(ruling.error) << label;
    }
    EXPECT_EQ(ruling.postIDCMigration, expected.readOnlyNotice) << label;
    EXPECT_EQ(ruling.postCookieInvalid, expected.cookieNotice) << label;
}

class YVResultRuleTest : public ::testing::Test
{
protected:
    // The location outlives a test, so it goes back to 0 here, even when a failed ASSERT has ended
    // the test early.
    void TearDown() override { YVAPIFactory::setupFactory(0); }
};

} // namespace

TEST_F(YVResultRuleTest, ClientRuleMatrix)
{
    const std::string move = "https://files.example" + YVAPIFactory::moveCommandPath();
    struct Case
    {
        int code;
        std::string url;
        Expected get, post, blocking;
    };
    // Neighbours such as 1997, 1999 and 2004 succeed, which pins the migration rule to exactly
    // 1998 and 2003 rather than a range. The blocking column never expects an error, only notices.
    const Case cases[] = {
        {0, kDriveURL, {nullptr, false, false}, {nullptr, false, false}, {nullptr, false, false}},
        {1999, kDriveURL, {nullptr, false, false}, {nullptr, false, false}, {nullptr, false, false}},
        {2000, kDriveURL, {nullptr, false, false}, {nullptr, false, false}, {nullptr, false, false}},
        {1997, kDriveURL, {nullptr, false, false}, {nullptr, false, false}, {nullptr, false, false}},
        {2004, kDriveURL, {nullptr, false, false}, {nullptr, false, false}, {nullptr, false, false}},
        {1998, kDriveURL, {"IDC migration", true, false}, {"IDC migration", true, false}, {nullptr, true, false}},
        {2003, kDriveURL, {"IDC migration", true, false}, {"IDC migration", true, false}, {nullptr, true, false}},
        // A move answered during a migration succeeds on GET only.
        {1998, move, {nullptr, false, false}, {"IDC migration", true, false}, {nullptr, true, false}},
        {2003, move, {nullptr, false, false}, {"IDC migration", true, false}, {nullptr, true, false}},
        {2001, kDriveURL, {"Cookie Error", false, true}, {"Cookie Error", false, true}, {nullptr, false, true}},
        {2001, kUploadURL, {"Cookie Error", false, false}, {"Cookie Error", false, false}, {nullptr, false, false}},
        {2002, kDriveURL, {"Cookie Error", false, true}, {"Cookie Error", false, true}, {nullptr, false, true}},
        {2002, kUploadURL, {"Cookie Error", false, true}, {"Cookie Error", false, true}, {nullptr, false, true}},
    };
    for (const auto& c : cases) {
        // Each code is sent as a number and as text, and both must be ruled alike.
        for (const json& answer : {json{{"code", c.code}}, json{{"code", std::to_string(c.code)}}}) {
            expectRuling(Kind::Get, c.url, answer, c.get);
            expectRuling(Kind::Post, c.url, answer, c.post);
            expectRuling(Kind::Blocking, c.url, answer, c.blocking);
        }
    }
}

TEST_F(YVResultRuleTest, MissingOrOddCodesAreSuccess)
{
    // A code that is missing or can't be read counts as 0, which is success. The array holding
    // 1998 shows that the number matters only as the "code" member of an object.
    for (const json& answer : {json(), json::array({1998}), json{{"message", "x"}}, json{{"code", "abc"}},
                               json{{"code", nullptr}}, json{{"code", 0.0}}}) {
        const auto ruling = YVHTTPNetWorkMannager::ruleOnAnswer(Kind::Get, "GET", kDriveURL, 200, answer);
        EXPECT_FALSE(ruling.error) << answer.dump();
        EXPECT_FALSE(ruling.postIDCMigration || ruling.postCookieInvalid) << answer.dump();
    }
}

TEST_F(YVResultRuleTest, MoveExceptionHoldsForEveryResourceLocation)
{
    // The factory's location and the connector's may differ: the move stays a move.
    YVAPIFactory::setupFactory(2);
    // The factory is set to 2 but the request asks for 5, and the finished URL must carry 5.
    const std::string moved =
        YVAPIFactory::requestUrlWithResourceLocation(5, "https://files.example" + YVAPIFactory::moveCommandPath());
    EXPECT_EQ(moved, "https://files.example/rl/5/file/move.api");
    const auto ruling = YVHTTPNetWorkMannager::ruleOnAnswer(Kind::Get, "GET", moved, 200, json{{"code", 1998}});
    EXPECT_FALSE(ruling.error);
    EXPECT_FALSE(ruling.postIDCMigration);
    // Something merely ending in the same name is no move.
    const auto other =
        YVHTTPNetWorkMannager::ruleOnAnswer(Kind::Get, "GET", "https://h/x/remove.api", 200, json{{"code", 1998}});
    EXPECT_TRUE(other.error);
}

TEST(YVHTTPNetWorkMannagerText, CMSAPIAndPathEnds)
{
    // The ending is compared with case, and a query after the path doesn't hide it.
    EXPECT_TRUE(YVHTTPNetWorkMannager::isCMSAPI("https://h/file/mkdir.api"));
    EXPECT_TRUE(YVHTTPNetWorkMannager::isCMSAPI("https://h/file/mkdir.api?resourceKey=1"));
    EXPECT_FALSE(YVHTTPNetWorkMannager::isCMSAPI("https://h/file/mkdir.API"));
    EXPECT_FALSE(YVHTTPNetWorkMannager::isCMSAPI(""));
    EXPECT_FALSE(YVHTTPNetWorkMannager::isCMSAPI("https://h/service/file/lock"));
    // The /rl/N part is ignored on either side: here the URL has it, in the next check the path
    // does.
    EXPECT_TRUE(YVHTTPNetWorkMannager::urlEndsWithPath("https://h/rl/3/file/mkdir.api", "/file/mkdir.api"));
    EXPECT_TRUE(YVHTTPNetWorkMannager::urlEndsWithPath("https://h/file/mkdir.api", "/rl/9/file/mkdir.api"));
    // Every string ends with the empty string, so an empty path has to be refused explicitly.
    EXPECT_FALSE(YVHTTPNetWorkMannager::urlEndsWithPath("https://h/file/mkdir.api", ""));
}

TEST_F(YVResultRuleTest, ConnectorRule)
{
    const YVAPIConnector::Parameters params{{"resourceKey", "K"}};
    EXPECT_FALSE(YVAPIConnector::ruleOnAnswer(kDriveURL, params, json{{"code", 0}}));
    EXPECT_FALSE(YVAPIConnector::ruleOnAnswer(kDriveURL, params, json{{"code", "0"}, {"message", "x"}}));

    // "Already exists" is success for making a folder only, and only with a success callback.
    for (const int64_t location : {0, 3}) {
        // The factory's location is 0 or 3 while the URL is built for 7, so folder creation must
        // be recognised whatever the location.
        YVAPIFactory::setupFactory(location);
        const std::string mkdir =
            YVAPIFactory::requestUrlWithResourceLocation(7, "https://files.example" + YVAPIFactory::mkcolCommandPath());
        for (const int code : {1229, 1008}) {
            EXPECT_FALSE(YVAPIConnector::ruleOnAnswer(mkdir, params, json{{"code", code}})) << mkdir;
            // The last argument, false, stands for a missing success callback; the same answer
            // then becomes an error.
            EXPECT_TRUE(YVAPIConnector::ruleOnAnswer(mkdir, params, json{{"code", code}}, false)) << mkdir;
            // Copying gets the same codes but no such exception, so it fails even with the default
            // argument.
            const auto copy = YVAPIConnector::ruleOnAnswer("https://files.example/file/copy.api", params,
                                                           json{{"code", code}, {"message", "exists"}});
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->code, code);
        }
    }

    const auto error = YVAPIConnector::ruleOnAnswer(kDriveURL, params, json{{"code", 1003}, {"message", "full"}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1003);
    // The domain is the message followed directly by the parameters as compact JSON: "full" and
    // then the resourceKey object.
    EXPECT_EQ(error->domain, R"(full{"resourceKey":"K"})");
    ASSERT_TRUE(error->hasUserInfo());
    EXPECT_EQ(error->userInfo->at(YVAPIConnector::YVAPIConnectorResponseCustomErrorKey), true);

    // With neither message nor parameters the domain stays empty, without even "{}", and the text
    // "1076" still becomes a number.
    const auto bare = YVAPIConnector::ruleOnAnswer(kDriveURL, {}, json{{"code", "1076"}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->domain, "");
    EXPECT_EQ(bare->code, 1076);
}

TEST(YVAnswer, IntegerValue)
{
    // Text is read up to the first character that doesn't fit, after leading space and a sign: "
    // -12x" gives -12. Fractions are cut, not rounded, so 2.9 gives 2. Values that are too large
    // stop at INT64_MAX; a plain cast of 18446744073709551615 would give -1.
    const std::pair<json, int64_t> cases[] = {
        {json(7), 7},
        {json(-3), -3},
        {json(2.9), 2},
        {json("2001"), 2001},
        {json(" -12x"), -12},
        {json("+5"), 5},
        {json("abc"), 0},
        {json(""), 0},
        {json(true), 1},
        {json(false), 0},
        {json(nullptr), 0},
        {json::array({1}), 0},
        {json("99999999999999999999"), INT64_MAX},
        {json(1e30), INT64_MAX},
        {json(18446744073709551615ULL), INT64_MAX},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(YVAnswer::integerValue(value), expected) << value.dump();
}

TEST(YVFileLockDetailInfo, FromAnswer)
{
    const YVFileLockDetailInfo locked(
        json{{"isLocked", true},
             {"lockUserId", "u1"},
             {"resourceName", "a.txt"},
             {"lockDate", "1700000000123"},
             {"userDetail", {{"id", "ann"}, {"type", "user"}, {"email", "ann@example.com"}, {"domainId", "d1"}}}});
    EXPECT_TRUE(locked.isLocked);
    EXPECT_EQ(locked.lockUserId, "u1");
    EXPECT_EQ(locked.resourceName, "a.txt");
    // The date arrives as text and is held as a floating-point number. This value lies below 2^53,
    // so it is exact and can be compared with ==.
    EXPECT_EQ(locked.lockDate, 1700000000123.0);
    ASSERT_TRUE(locked.userDetail);
    EXPECT_EQ(locked.userDetail->userID, "ann");
    EXPECT_EQ(locked.userDetail->email, "ann@example.com");
    EXPECT_EQ(locked.userDetail->domainId, "d1");

    // A numeric 0 counts as not locked, and the user part is dropped although the answer contains
    // one.
    const YVFileLockDetailInfo unlocked(json{{"isLocked", 0}, {"userDetail", {{"id", "ann"}}}});
    EXPECT_FALSE(unlocked.isLocked);
    EXPECT_FALSE(unlocked.userDetail) << "a user part only for a locked file";

    // Braces are needed: with parentheses this line would declare a function. A null answer must
    // leave the fields at their empty defaults.
    const YVFileLockDetailInfo none{json()};
    EXPECT_FALSE(none.isLocked);
    EXPECT_EQ(none.lockDate, 0);
    EXPECT_EQ(none.lockUserId, "");
}
