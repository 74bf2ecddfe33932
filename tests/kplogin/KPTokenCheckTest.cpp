#include "tests/kplogin/KPLoginFixture.h"

#include <algorithm>

namespace kptest {
namespace {

using namespace std::chrono_literals;

class TokenCheck : public LoginFixture
{
protected:
    // Waits for the next report to the token delegate and answers the delay of a schedule (none for a failure).
    // Reports are taken one by one in their order: one pump of the main queue may run several steps (a check
    // whose answer came before the queue ran dry reports right after the refresh that started it).
    std::optional<std::chrono::seconds> nextReport()
    {
        EXPECT_TRUE(pumpUntil([&] { return recorder_->tokenReports.size() > reportsTaken_; }));
        if (recorder_->tokenReports.size() <= reportsTaken_)
            return std::nullopt;
        const std::optional<TokenInfo>& report = recorder_->tokenReports[reportsTaken_++];
        if (!report)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::seconds>(*report->expireDate - clock_.now());
    }
    std::size_t sent(const char* path) { return control().requestsTo(path).size(); }
    void login() { KPLoginManager::shared().resetCookies(std::vector{cookie("QEV_SES", kToken)}); }

    std::size_t reportsTaken_ = 0;
};

TEST_F(TokenCheck, RefreshAndCheckScheduleByTheRemainingTime)
{
    struct Row
    {
        nlohmann::json remainTime;
        std::optional<std::chrono::seconds> delay;
        std::optional<LoginError::Kind> refreshFailure;
        std::optional<LoginError::Kind> checkFailure;
    };
    const Row rows[] = {
        {"3601", 3600s, {}, {}},
        {"3600", 3540s, {}, {}},
        {"61", 1s, {}, {}},
        {"0", {}, LoginError::Kind::tokenError, LoginError::Kind::tokenExpired},
        {1800, {}, LoginError::Kind::tokenError, LoginError::Kind::tokenExpired},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.remainTime.dump());
        issueToken(row.remainTime);
        login();
        EXPECT_EQ(nextReport(), row.delay);
        if (row.refreshFailure) {
            EXPECT_EQ(recorder_->tokenFailures.back().kind, *row.refreshFailure);
        }
        KPLoginManager::shared().terminateLogin();

        // The same answer to a token check, reached from a refresh that said an hour.
        issueToken("3601");
        login();
        ASSERT_EQ(nextReport(), 3600s);
        issueToken(row.remainTime);
        clock_.advance(3600s);
        EXPECT_EQ(nextReport(), row.delay);
        if (row.checkFailure) {
            EXPECT_EQ(recorder_->tokenFailures.back().kind, *row.checkFailure);
        }
        EXPECT_EQ(recorder_->tokenInfos.back().tokenString, kToken);
        KPLoginManager::shared().terminateLogin();
    }
}

TEST_F(TokenCheck, LittleTimeLeftChecksAtOnceThenAtTheExpiry)
{
    for (const char* remainTime : {"60", "30"}) {
        issueToken(remainTime);
        const std::size_t checks = sent("/api/tokenInfo/get");
        login();
        EXPECT_EQ(nextReport(), 0s);                                          // the refresh: check at once
        EXPECT_EQ(nextReport(), std::chrono::seconds(std::stoi(remainTime))); // that check: wait for the expiry
        EXPECT_EQ(sent("/api/tokenInfo/get"), checks + 1);
        KPLoginManager::shared().terminateLogin();
    }
}

TEST_F(TokenCheck, FailuresFollowTheTable)
{
    // A token check lost to the network (HTTP 500 here) checks again a minute later.
    issueToken("3601");
    login();
    ASSERT_EQ(nextReport(), 3600s);
    yvtest::DriveFault fault;
    fault.path = "/api/tokenInfo/get";
    fault.httpStatus = 500;
    fault.times = 1;
    control().addFault(fault);
    clock_.advance(3600s);
    EXPECT_EQ(nextReport(), 60s);

    // An unknown token stops checking without a report.
    issueToken("3601", "other");
    KPLoginManager::shared().resetCookies(std::vector{cookie("QEV_SES", "\"unknown\"")});
    const std::size_t reports = recorder_->tokenInfos.size() + recorder_->tokenFailures.size();
    clock_.advance(60s);
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(recorder_->logMutex);
        return std::ranges::any_of(
            recorder_->lines, [](const std::string& line) { return line.starts_with("[Token] refresh error is "); });
    }));
    EXPECT_EQ(recorder_->tokenInfos.size() + recorder_->tokenFailures.size(), reports);
    EXPECT_EQ(clock_.pendingCount(), 0u);
    KPLoginManager::shared().terminateLogin();

    // A refresh refused by the service reports an expired token; one lost to the network checks a minute later.
    KPLoginManager::shared().resetCookies(std::vector{cookie("QEV_SES", "unknown")});
    EXPECT_EQ(nextReport(), std::nullopt);
    EXPECT_EQ(recorder_->tokenFailures.back().kind, LoginError::Kind::tokenExpired);
    KPLoginManager::shared().terminateLogin();
    fault.path = "/api/token/expiretime/refresh";
    control().addFault(fault);
    login();
    EXPECT_EQ(nextReport(), 60s);
    KPLoginManager::shared().terminateLogin();

    // No session token: tokenError, even when logged out; logged out with a token: needLoginBeforeCall.
    KPLoginManager::shared().setCookies(std::nullopt);
    KPLoginManager::shared().checkWhetherTokenExpire();
    EXPECT_EQ(recorder_->tokenFailures.back().kind, LoginError::Kind::tokenError);
    KPLoginManager::shared().setCookies(std::vector{cookie("QEV_SES", kToken)});
    KPLoginManager::shared().checkWhetherTokenExpire();
    EXPECT_EQ(recorder_->tokenFailures.back().kind, LoginError::Kind::needLoginBeforeCall);
    KPLoginManager::shared().refreshTokenExpiredTime();
    EXPECT_EQ(recorder_->tokenFailures.back().kind, LoginError::Kind::needLoginBeforeCall);
}

TEST_F(TokenCheck, AwayAndLoginInterplay)
{
    KPLoginManager& manager = KPLoginManager::shared();
    issueToken("3601");
    login();
    ASSERT_EQ(nextReport(), 3600s);
    EXPECT_EQ(sent("/api/token/expiretime/refresh"), 1u);

    // Away: nothing is sent at the pending moment.
    manager.setIsUserAway(true);
    clock_.advance(3600s);
    mainQueue_.runPending();
    EXPECT_EQ(sent("/api/tokenInfo/get"), 0u);

    // Back: a refresh.
    manager.setIsUserAway(false);
    ASSERT_EQ(nextReport(), 3600s);
    EXPECT_EQ(sent("/api/token/expiretime/refresh"), 2u);

    // Turning automatic refresh off stops nothing by itself.
    manager.setIsAutoRefreshToken(false);
    clock_.advance(3600s);
    EXPECT_EQ(nextReport(), 3600s);
    EXPECT_EQ(sent("/api/tokenInfo/get"), 1u);
    manager.setIsAutoRefreshToken(true);

    // Logged out, then back while logged out, then a login: nothing starts.
    manager.terminateLogin();
    EXPECT_EQ(clock_.pendingCount(), 0u);
    manager.setIsUserAway(false);
    mainQueue_.runPending();
    const std::size_t refreshes = sent("/api/token/expiretime/refresh");
    login();
    mainQueue_.runPending();
    EXPECT_EQ(sent("/api/token/expiretime/refresh"), refreshes);
    EXPECT_FALSE(manager.isUserAway());
}

} // namespace
} // namespace kptest

namespace kptest {
namespace {

TEST_F(TokenCheck, SilentLoginRefreshAnswersWhetherTheSessionLives)
{
    auto refresh = [this] {
        std::optional<bool> answer;
        KPLoginManager::shared().checkRefreshToken([&](bool alive) { answer = alive; });
        EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        return answer.value_or(false);
    };
    KPLoginManager::shared().setCookies(std::vector{cookie("QEV_SES", kToken)});
    issueToken("120");
    EXPECT_TRUE(refresh());
    issueToken("0");
    EXPECT_FALSE(refresh());
    KPLoginManager::shared().setCookies(std::nullopt);
    EXPECT_FALSE(refresh());
}

TEST_F(TokenCheck, SetUpLogsVersionThenTheConfigurationWithoutTheAddresses)
{
    recorder_->lines.clear();
    KPLoginManager::shared().setUp(config());
    ASSERT_EQ(recorder_->lines.size(), 2u);
    EXPECT_TRUE(recorder_->lines[0].starts_with("[Manager] version: "));
    EXPECT_TRUE(recorder_->lines[1].starts_with("[Manager] setUp: "));
    EXPECT_NE(recorder_->lines[1].find("macAddress: 3 addresses"), std::string::npos);
    EXPECT_EQ(recorder_->lines[1].find("aa:bb"), std::string::npos);
}

} // namespace
} // namespace kptest
