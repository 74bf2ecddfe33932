// The helper's steps against the application's end of the real channel: what it sends for opened files,
// how it answers each message, and its throttled alerts on a clock moved by hand.
#include "file-launcher/YVFileLaunchHelper.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "file-launcher/YVFileLaunchText.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/time/Clock.h"
#include "tests/file-launcher/ApplicationEnd.h"
#include "tests/platform/channel/ChannelTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace launchtest;
using namespace std::chrono_literals;

constexpr auto kIdle = std::chrono::milliseconds(5000);

class FileLaunchHelper : public ::testing::Test
{
protected:
    void TearDown() override { helper_.reset(); }

    // A file of the sync root that holds no data yet, with the placeholder mark.
    std::string placeholder(const std::string& name)
    {
        const auto path = folder_ / name;
        yvtest::writeFile(path, "");
        EXPECT_TRUE(platform::xattr::set(path.string(), SystemExtensionSupports::placeholderKey, "1").ok());
        return path.string();
    }
    std::string fileWithContent(const std::string& name)
    {
        const auto path = folder_ / name;
        yvtest::writeFile(path, "content");
        return path.string();
    }

    // The helper up to the end of its launch (or before it).
    void start(bool finishLaunch = true)
    {
        YVFileLaunchHelper::Settings settings;
        settings.connector = OpenWithConnector::create(OpenWithConnector::Role::Helper);
        settings.clock = &clock_;
        settings.presentAlert = [this](const std::string& title, const std::string& message) {
            std::lock_guard lock(mutex_);
            alerts_.push_back(title + ": " + message);
        };
        settings.openFile = [this](const std::string& path) {
            std::lock_guard lock(mutex_);
            opened_.push_back(path);
        };
        settings.executablePath = "";
        helper_ = std::make_unique<YVFileLaunchHelper>(std::move(settings));
        helper_->applicationWillFinishLaunching();
        if (finishLaunch)
            finish();
    }
    void finish()
    {
        helper_->applicationDidFinishLaunching();
        ASSERT_TRUE(helper_->waitUntilIdle(kIdle));
    }
    // What the application received after all the helper's work ran; "launched" is left out.
    Messages sent()
    {
        EXPECT_TRUE(helper_->waitUntilIdle(kIdle));
        Messages messages;
        for (const Message& message : application_->received())
            if (message != Message{kLaunchedId, "launched"})
                messages.push_back(message);
        return messages;
    }
    std::vector<std::string> alerts()
    {
        std::lock_guard lock(mutex_);
        return alerts_;
    }
    std::vector<std::string> opened()
    {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    static std::string alertOf(const char* key)
    {
        return YVFileLaunchText::text(YVFileLaunchText::kTitleKey, "en") + ": " + YVFileLaunchText::text(key, "en");
    }

    yvtest::ChannelTestEnvironment channel_;
    yvtest::TempDir folder_{"yvlaunch"};
    platform::ManualClock clock_;
    std::optional<ApplicationEnd> application_{std::in_place};
    std::unique_ptr<YVFileLaunchHelper> helper_;
    std::mutex mutex_;
    std::vector<std::string> alerts_;
    std::vector<std::string> opened_;
};

TEST_F(FileLaunchHelper, LaunchSaysLaunchedAndHandsOnCachedFilesAfterAFifthOfASecond)
{
    const std::string file = placeholder("report.docx");
    start(false);
    helper_->openURLs({file});
    finish();
    EXPECT_EQ(application_->waitForMessages(1), (Messages{{kLaunchedId, "launched"}}));
    clock_.advance(199ms);
    EXPECT_EQ(sent(), Messages{});
    clock_.advance(1ms);
    EXPECT_EQ(sent(), (Messages{{101, file}}));
}

TEST_F(FileLaunchHelper, SeveralFilesWaitForTheApplicationsPermissionAndGoInOrder)
{
    start();
    const std::vector<std::string> files{placeholder("b.txt"), placeholder("a.txt"), placeholder("c.txt")};
    helper_->openURLs(files);
    EXPECT_EQ(sent(), (Messages{{202, "requestOpenfiles"}}));
    application_->clear();
    EXPECT_EQ(askHelper("requestOpenfiles", 202), "open with");
    EXPECT_EQ(sent(), (Messages{{101, files[0]}, {101, files[1]}, {101, files[2]}}));
    // Nothing waits any more: a second permission sends nothing.
    application_->clear();
    EXPECT_EQ(askHelper("requestOpenfiles", 202), "open with");
    EXPECT_EQ(sent(), Messages{});
    // Each of them is opened once the application reports it local.
    for (const std::string& file : files)
        EXPECT_EQ(askHelper(file, 102), "open with");
    EXPECT_EQ(opened(), files);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(FileLaunchHelper, OnlyRequestedFilesOpenOnceInTheFormTheApplicationSent)
{
    start();
    const std::string nfd = placeholder("Cafe\xcc\x81.txt");
    const std::string nfc = (folder_.path() / "Caf\xc3\xa9.txt").string();
    helper_->openURLs({nfd});
    EXPECT_EQ(sent(), (Messages{{101, nfd}}));

    EXPECT_EQ(askHelper(nfc, 102), "open with");
    EXPECT_EQ(opened(), std::vector<std::string>{nfc});
    // Again, or never asked for: nothing opens.
    EXPECT_EQ(askHelper(nfc, 102), "not find file");
    EXPECT_EQ(askHelper(nfd, 102), "not find file");
    EXPECT_EQ(askHelper((folder_.path() / "other.txt").string(), 102), "not find file");
    EXPECT_EQ(opened(), std::vector<std::string>{nfc});
}

TEST_F(FileLaunchHelper, FilesWithTheirContentOpenAtOnceWithoutAskingTheApplication)
{
    start();
    const std::string local = fileWithContent("notes.txt");
    const std::string waiting = placeholder("remote.txt");
    helper_->openURLs({local});
    EXPECT_EQ(opened(), std::vector<std::string>{local});
    EXPECT_EQ(sent(), Messages{});
    // Mixed: the file with content opens, the single placeholder is asked for on its own.
    helper_->openURLs({fileWithContent("more.txt"), waiting});
    EXPECT_EQ(opened().size(), 2u);
    EXPECT_EQ(sent(), (Messages{{101, waiting}}));
}

TEST_F(FileLaunchHelper, AlertsOfTheApplicationsRefusals)
{
    start();
    struct Step
    {
        std::int32_t id;
        std::chrono::milliseconds after;
        std::vector<std::string> newAlerts;
    };
    const std::string paused = alertOf(YVFileLaunchText::kSyncPausedKey);
    const std::string offline = alertOf(YVFileLaunchText::kNoNetworkKey);
    const std::string forbidden = alertOf(YVFileLaunchText::kForbiddenNameKey);
    const std::string notReady = alertOf(YVFileLaunchText::kNotReadyKey);
    const std::vector<Step> steps = {
        // Paused three times 1 s apart: one alert, each request pushing the window on; 2 s later another.
        {201, 0ms, {paused}},
        {201, 1000ms, {}},
        {201, 1000ms, {}},
        {201, 2000ms, {paused}},
        // The no-network alert is throttled on its own: neither alert's requests hold the other back.
        {103, 0ms, {offline}},
        {201, 1000ms, {}},
        {103, 400ms, {}},
        {201, 1200ms, {paused}},
        {103, 400ms, {offline}},
        // Forbidden names and a sync not ready: every time.
        {203, 0ms, {forbidden}},
        {203, 0ms, {forbidden}},
        {204, 0ms, {notReady}},
        {204, 0ms, {notReady}},
        // Negative and unknown ids do nothing.
        {-5, 0ms, {}},
        {999, 0ms, {}},
        {102 + 1000, 0ms, {}},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        clock_.advance(step.after);
        EXPECT_EQ(askHelper("/some/file.txt", step.id), "open with");
        expected.insert(expected.end(), step.newAlerts.begin(), step.newAlerts.end());
        EXPECT_EQ(alerts(), expected);
    }
    EXPECT_EQ(sent(), Messages{});
    EXPECT_TRUE(opened().empty());
}

// A wall clock set back an hour does not silence the alerts: the window is measured on a steady clock.
TEST_F(FileLaunchHelper, AClockSetBackKeepsTheAlertsComing)
{
    start();
    EXPECT_EQ(askHelper("x", 201), "open with");
    clock_.setNow(clock_.now() - std::chrono::hours(1));
    clock_.advance(1600ms);
    EXPECT_EQ(askHelper("x", 201), "open with");
    EXPECT_EQ(alerts().size(), 2u);
}

TEST_F(FileLaunchHelper, RelaunchWithoutAnExecutableIsAnswered)
{
    start();
    EXPECT_EQ(askHelper("relaunch", 200), "openwith relaunch");
}

TEST_F(FileLaunchHelper, HandedOverFilesAreOpenedAndBadListsRefused)
{
    start();
    const std::string file = placeholder("handed.txt");
    for (const std::string& bad :
         {std::string("not json"), std::string("{\"a\":1}"), std::string("[\"relative.txt\"]"), std::string("[1]")})
        EXPECT_EQ(askHelper(bad, 300), "open with") << bad;
    EXPECT_EQ(sent(), Messages{});
    EXPECT_EQ(askHelper(nlohmann::json::array({file}).dump(), 300), "open with");
    EXPECT_EQ(sent(), (Messages{{101, file}}));
}

TEST_F(FileLaunchHelper, WithoutTheApplicationOneNoNetworkAlertForABurstAndLaunchedIsSilent)
{
    application_.reset();
    start();
    EXPECT_TRUE(alerts().empty());
    helper_->openURLs({placeholder("one.txt")});
    helper_->openURLs({placeholder("two.txt")});
    helper_->openURLs({placeholder("three.txt"), placeholder("four.txt")});
    ASSERT_TRUE(helper_->waitUntilIdle(kIdle));
    EXPECT_EQ(alerts(), std::vector<std::string>{alertOf(YVFileLaunchText::kNoNetworkKey)});
    clock_.advance(1600ms);
    helper_->openURLs({placeholder("five.txt")});
    ASSERT_TRUE(helper_->waitUntilIdle(kIdle));
    EXPECT_EQ(alerts().size(), 2u);
}

} // namespace
