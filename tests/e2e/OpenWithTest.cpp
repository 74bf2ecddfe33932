// The file-launch helper's conversation with the program, end to end: the program's start in process with the
// real executor and its open-with bridge, against the local drive service; the test plays the helper with a
// connector on the helper's port and asks on the program's port.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "tests/e2e/OpenWithHelperEnd.h"
#include "tests/platform/channel/ChannelTestSupport.h"

namespace {

using namespace e2etest;

constexpr const char* kDownloadPath = "/file/download.api";
constexpr const char* kListPath = "/service/sync/file/list";

class OpenWith : public FileTaskE2E
{
protected:
    void SetUp() override
    {
        FileTaskE2E::SetUp();
        auto settings =
            YVHeadlessStart::openWithSettings([] { return YVCoreSyncController::sharedInstance().loginStatus(); });
        settings.connector = OpenWithConnector::create(OpenWithConnector::Role::Application);
        bridge_.emplace(std::move(settings));
        YVOpenWithBridge::setShared(&*bridge_);
        bridge_->connectToOpenWith();
        // The relaunch request that connecting sends.
        EXPECT_EQ(helper_.waitForMessages(1), (std::vector<HelperEnd::Message>{{200, "relaunch"}}));
        helper_.clear();
    }
    void TearDown() override
    {
        FileTaskE2E::TearDown();
        YVOpenWithBridge::setShared(nullptr);
        bridge_.reset();
    }

    // Asks, then waits for the follow-ups it brings (none: waits for nothing).
    struct Exchange
    {
        std::string reply;
        std::vector<HelperEnd::Message> followUps;
    };
    Exchange exchange(std::string_view text, std::int32_t id, std::size_t followUps)
    {
        helper_.clear();
        Exchange result;
        result.reply = helper_.ask(text, id);
        result.followUps = helper_.waitForMessages(followUps);
        return result;
    }

    yvtest::ChannelTestEnvironment channel_;
    HelperEnd helper_;
    std::optional<YVOpenWithChannelBridge> bridge_;
};

using Messages = std::vector<HelperEnd::Message>;

// Each state of the program refuses a request with an answer and the follow-up the helper acts on; once ready,
// a placeholder comes down and the helper is told, a file with content is announced at once, and only paths
// below the sync root are taken.
TEST_F(OpenWith, RequestsAreAnsweredByTheProgramsState)
{
    // A name that the service keeps decomposed: the tree on disk is NFD, the helper asks in NFC.
    const std::string nfdName = "Cafe\xcc\x81.txt";
    const std::string nfcName = "Caf\xc3\xa9.txt";
    control().makeFile(control().personalRootKey(), nfdName, "coffee");
    const std::string placeholderText = (myDrive() / nfcName).string();

    // Logged out, before any start.
    YVCoreSyncController::sharedInstance().setLoginStatus(YVCoreSyncController::kLoginStatusLoggedOut);
    auto answered = exchange(placeholderText, 101, 1);
    EXPECT_EQ(answered.reply, "logout or no network");
    EXPECT_EQ(answered.followUps, (Messages{{103, placeholderText}}));

    // Logged in, the first pass still listing: not ready.
    control().addFault({.path = kListPath, .delayMs = 1500, .times = 1});
    YVHeadlessStart::installTaskExecutor();
    std::string error;
    ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
    started_ = true;
    ASSERT_FALSE(YVHeadlessStart::isReadyForRequests());
    answered = exchange(placeholderText, 101, 1);
    EXPECT_EQ(answered.reply, "not ready done");
    EXPECT_EQ(answered.followUps, (Messages{{204, placeholderText}}));
    ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor([&] { return idle(); }, kE2EWait));
    ASSERT_TRUE(holdsNoData(myDrive() / nfdName));

    // Paused.
    auto& controller = YVCoreSyncController::sharedInstance();
    controller.pauseSyncTask(true);
    answered = exchange(placeholderText, 101, 1);
    controller.pauseSyncTask(false);
    EXPECT_EQ(answered.reply, "sync task is pause");
    EXPECT_EQ(answered.followUps, (Messages{{201, placeholderText}}));

    // Ready.
    answered = exchange("requestOpenfiles", 202, 1);
    EXPECT_EQ(answered.reply, "request Open Files");
    EXPECT_EQ(answered.followUps, (Messages{{202, "requestOpenfiles"}}));

    const std::string forbidden = (myDrive() / "setup.EXE").string();
    answered = exchange(forbidden, 101, 1);
    EXPECT_EQ(answered.reply, "finish");
    EXPECT_EQ(answered.followUps, (Messages{{203, forbidden}}));

    answered = exchange(placeholderText, 101, 1);
    EXPECT_EQ(answered.reply, "finish");
    EXPECT_EQ(answered.followUps, (Messages{{102, (myDrive() / nfdName).string()}}));
    EXPECT_EQ(readWhole(myDrive() / nfdName), "coffee");
    EXPECT_FALSE(holdsNoData(myDrive() / nfdName));

    // Its content is here now: no download follows, the helper is told at once.
    const auto downloads = control().requestsTo(kDownloadPath).size();
    answered = exchange(placeholderText, 101, 1);
    EXPECT_EQ(answered.reply, "finish");
    EXPECT_EQ(answered.followUps, (Messages{{102, (myDrive() / nfdName).string()}}));

    // Paths that are not below the sync root fetch nothing and bring no follow-up.
    const std::string root = syncRoot().string();
    for (const std::string& outside :
         {std::string("/etc/passwd"), std::string("My Drive.localized/Welcome.txt"), root,
          root + "/My Drive.localized/../../../etc/passwd", root + "/./My Drive.localized/Welcome.txt",
          root + "-other/My Drive.localized/Welcome.txt", std::string("\xff\xfe/not text")}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(helper_.ask(outside, 101), "invalid path");
    }
    // Plain messages are only acknowledged.
    EXPECT_EQ(helper_.ask("launched", 30), "success");
    // Follow-ups leave in order: the next request's is the first to come.
    helper_.clear();
    EXPECT_EQ(helper_.ask("requestOpenfiles", 202), "request Open Files");
    EXPECT_EQ(helper_.waitForMessages(1), (Messages{{202, "requestOpenfiles"}}));
    EXPECT_TRUE(yvtest::waitFor([&] { return idle(); }, kE2EWait));
    EXPECT_EQ(control().requestsTo(kDownloadPath).size(), downloads);
    EXPECT_TRUE(holdsNoData(myDrive() / "Welcome.txt"));
}

} // namespace
