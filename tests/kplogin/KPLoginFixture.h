#pragma once

// The login framework against the local drive service: the auth and admin hosts, a pumped main queue, a
// hand-moved clock, a settable reachability and delegates that record what the framework reports. Every
// log line handed to the log delegate is checked at the end for the issued token.

#include "KPLogin/Controller/KPLoginManager.h"
#include "platform/core/MainQueue.h"
#include "platform/device/SleepWakeSource.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/Reachability.h"
#include "platform/time/Clock.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/BackgroundWork.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

namespace kptest {

constexpr const char* kAuthHost = "auth.kaltopemra.example";
constexpr const char* kAdminHost = "admin.kaltopemra.example";
constexpr const char* kToken = "tok-7f3a-secret";

class TestReachability final : public platform::Reachability
{
public:
    Status status() const override { return status_; }
    Status status_ = Status::Reachable;
};

struct Recorder : KPLoginManagerTokenDelegate, KPLoginManagerLogDelegate, KPLoginManagerDelegate
{
    std::vector<LoginError> tokenFailures;
    std::vector<TokenInfo> tokenInfos;
    // Both kinds in the order they came, a failure as no value.
    std::vector<std::optional<TokenInfo>> tokenReports;
    std::mutex logMutex;
    std::vector<std::string> lines;
    int logoutRequests = 0;

    void loginManagerTokenDidFailWith(KPLoginManager&, const LoginError& error) override
    {
        tokenFailures.push_back(error);
        tokenReports.emplace_back(std::nullopt);
    }
    void loginManagerDidUpdateTokenInfo(KPLoginManager&, const TokenInfo& info) override
    {
        tokenInfos.push_back(info);
        tokenReports.emplace_back(info);
    }
    void add(const LogInfo& info)
    {
        const std::lock_guard lock(logMutex);
        lines.push_back(info.message);
    }
    void loginManagerLogInfo(KPLoginManager&, const LogInfo& info) override { add(info); }
    void loginManagerLogError(KPLoginManager&, const LogInfo& info) override { add(info); }
    void loginManagerLogDebug(KPLoginManager&, const LogInfo& info) override { add(info); }
    void loginManagerDidLoginWith(KPLoginManager&, const std::optional<LoginUserInfo>&,
                                  const std::vector<platform::HttpCookie>&, const Account&, bool) override
    {
    }
    void loginManagerDidFailWith(KPLoginManager&, const LoginError&) override {}
    void loginManagerShouldLoadLoginPage(KPLoginManager&, std::function<void(bool)>) override {}
    void loginManagerDidLogout(KPLoginManager&) override {}
    std::optional<std::string> localizedString(const std::string&) override { return std::nullopt; }
    void loginPageDidRequestLogout() override {}
    void aclCheckDidFail(const std::optional<std::string>&) override {}
    void aclCheckDidRequireLogout() override { ++logoutRequests; }
};

// The away monitor of the shared manager stays quiet in these tests: its clock never moves and no sleep comes,
// so its checks never touch the session flags the tests drive.
class FixtureSleepSource final : public platform::SleepWakeSource
{
public:
    Observation observe(Handler, Handler) override { return std::make_shared<int>(0); }
    std::string unavailableReason() const override { return {}; }
};

inline LoginUserAwayMonitor::Sources quietAwaySources()
{
    static platform::ManualClock stillClock;
    return {[] { return std::optional<std::int64_t>(0); }, std::make_shared<FixtureSleepSource>(), &stillClock};
}

inline platform::HttpCookie cookie(const std::string& name, const std::string& value,
                                   std::optional<std::int64_t> expires = std::nullopt)
{
    platform::HttpCookie::Properties properties{
        {"Name", name}, {"Value", value}, {"Domain", ".kaltopemra.example"}, {"Path", "/"}};
    if (expires)
        properties["Expires"] = std::to_string(*expires);
    return *platform::HttpCookie::make(properties);
}

inline KPLoginManager::Config config(TargetType type = TargetType::kaltoPemra)
{
    KPLoginManager::Config config;
    config.targetType = type;
    config.authUrl = std::string("https://") + kAuthHost;
    config.quivenUrl = std::string("https://") + kAdminHost;
    config.forgetIdAccessUrl = "https://access.kaltopemra.example";
    config.language = Language::korean;
    config.macAddress = std::vector<std::string>{"aa:bb", "cc:dd", "aa:bb"};
    return config;
}

class LoginFixture : public ::testing::Test
{
protected:
    LoginFixture()
        : service_(yvtest::LocalDriveServiceOptions{
              data_.path() / "service", {"*.kaltopemra.example"}, {{kAuthHost, "auth"}, {kAdminHost, "admin"}}})
    {
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        platform::MainQueue::setShared(&mainQueue_);
        platform::Clock::setShared(&clock_);
        platform::Reachability::setShared(&reachability_);
        KPLoginManager& manager = KPLoginManager::shared();
        // The shared manager as a fresh process has it: logged out, no cookies kept, refreshing by itself.
        manager.terminateLogin();
        manager.setCookies(std::nullopt);
        manager.setIsAutoRefreshToken(true);
        manager.userAwayMonitor().setSources(quietAwaySources());
        manager.setUp(config());
        manager.tokenDelagate = recorder_;
        manager.logDelegate = recorder_;
        manager.loginDelegate = recorder_;
    }

    ~LoginFixture() override
    {
        KPLoginManager::shared().terminateLogin();
        // Requests still out (retries, refreshes) end here, their completions run and what those posted is
        // pumped, before the queue, clock and recorder they reach go. Retries due later on the manual clock
        // never fire.
        for (int round = 0; round < 10; ++round) {
            EXPECT_TRUE(yvtest::settleRequests());
            if (mainQueue_.runPending() == 0)
                break;
        }
        service_.stop();
        const std::lock_guard lock(recorder_->logMutex);
        for (const std::string& line : recorder_->lines)
            EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        platform::Reachability::setShared(nullptr);
        platform::Clock::setShared(nullptr);
        platform::MainQueue::setShared(nullptr);
        platform::HttpTransport::shared().setSettings({});
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        return mainQueue_.runUntil(done, bound);
    }
    void issueToken(const nlohmann::json& remainTime, const std::string& token = kToken)
    {
        control().post("/auth", {{"token", token}, {"remainTime", remainTime}});
    }
    yvtest::DriveServiceControl& control() { return service_.control(); }

    yvtest::TempDir data_{"kplogin"};
    yvtest::LocalDriveService service_;
    platform::PumpedMainQueue mainQueue_;
    platform::ManualClock clock_;
    TestReachability reachability_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

} // namespace kptest
