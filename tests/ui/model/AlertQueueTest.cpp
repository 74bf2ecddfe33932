// The alert queue's order, de-duplication and aborts, with a presenter that answers from a script.
#include "app/ui/model/YVAlertQueue.h"
#include "app/ui/model/YVTipsCatalog.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int kAborted = -1000;

class AlertQueueFixture : public ::testing::Test
{
protected:
    AlertQueueFixture() { platform::MainQueue::setShared(&main_); }
    ~AlertQueueFixture() override { platform::MainQueue::setShared(nullptr); }

    // Shows an alert by recording its title and answering what the script says for it (first button else).
    int present(const YVAlert& alert)
    {
        shown_.push_back(alert.title);
        const auto answer = answers_.find(alert.title);
        return answer == answers_.end() ? YVAlert::kFirstButton : answer->second;
    }

    void queue(const std::string& title, const std::string& message = "text")
    {
        alerts_.showAlertWithTitle(title, message, "OK", [this, title] { ran_.push_back(title); });
    }

    platform::PumpedMainQueue main_;
    std::vector<std::string> shown_;
    std::vector<std::string> ran_;
    std::map<std::string, int> answers_;
    YVAlertQueue alerts_{[this](const YVAlert& alert) { return present(alert); }};
};

TEST_F(AlertQueueFixture, AlertsOfThreeThreadsShowInOrderAndTheDuplicateNever)
{
    for (const char* title : {"first", "second", "third"})
        std::thread([&, title] { queue(title); }).join();
    // The same title and message as a queued alert, other button and block: dropped.
    const bool queued =
        alerts_.showAlertWithTwoButtonWithTitle("first", "text", "Yes", "No", [this] { ran_.push_back("dup"); }, {});
    EXPECT_FALSE(queued);
    // The same message under another title is an alert of its own.
    queue("fourth", "text");
    EXPECT_EQ(alerts_.msgkeys().front(), std::string("first") + YVAlert::kKeySeparator + "text");

    main_.runPending();
    EXPECT_EQ(shown_, (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_EQ(ran_, shown_);
    EXPECT_TRUE(alerts_.msgkeys().empty());
}

TEST_F(AlertQueueFixture, AnAbortedAlertRunsNoBlockAndTheNextStillShows)
{
    answers_["second"] = kAborted;
    for (const char* title : {"first", "second", "third"})
        queue(title);
    main_.runPending();
    EXPECT_EQ(shown_, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(ran_, (std::vector<std::string>{"first", "third"}));

    // The queue is idle again: a new alert shows at once.
    queue("later");
    main_.runPending();
    EXPECT_EQ(shown_.back(), "later");
}

TEST_F(AlertQueueFixture, TheSecondButtonRunsTheSecondBlock)
{
    answers_["two"] = YVAlert::kSecondButton;
    std::vector<int> pressed;
    alerts_.showAlertWithTwoButtonWithTitle(
        "two", "text", "Yes", "No", [&] { pressed.push_back(1); }, [&] { pressed.push_back(2); });
    // An empty second title is one button: its block is the first.
    alerts_.showAlertWithTwoButtonWithTitle("one", "text", "OK", "", [&] { pressed.push_back(3); }, {});
    main_.runPending();
    EXPECT_EQ(pressed, (std::vector<int>{2, 3}));
}

TEST_F(AlertQueueFixture, ABlockMayQueueAlertsWithoutDeadlock)
{
    alerts_.showAlertWithTitle("outer", "text", "OK", [this] {
        // Its own texts are still queued (it heads the queue): dropped; others wait for their turn.
        queue("outer");
        queue("inner");
    });
    main_.runPending();
    EXPECT_EQ(shown_, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_TRUE(alerts_.msgkeys().empty());
}

TEST(UIText, KeysFormatsAndTipsTable)
{
    EXPECT_EQ(YVUIText::text("jump the action"), "Skip");
    EXPECT_EQ(YVUIText::text("no such key"), "no such key");
    // Each placeholder is filled, also with an argument that holds one itself.
    EXPECT_EQ(YVUIText::format("full disk alert message", "A%@"),
              "A%@ needs access to your files. Allow A%@ in the settings.");

    struct Row
    {
        YVTipText tipText;
        bool twoButtons;
        bool front;
    };
    const std::vector<Row> rows{
        {YVTipsCatalog::shareRootMissed(), false, true},
        {YVTipsCatalog::continueSetting(), true, false},
        {YVTipsCatalog::openPrivateSecuritySetting("Y"), true, true},
        {YVTipsCatalog::fullDiskSetting(), true, true},
        {YVTipsCatalog::systemExtensionConfig(), true, true},
        {YVTipsCatalog::conflict(true), true, false},
        {YVTipsCatalog::conflict(false), true, false},
        {YVTipsCatalog::onlineFileCopyOut(), false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tipText.messageText);
        EXPECT_FALSE(row.tipText.messageText.empty());
        EXPECT_FALSE(row.tipText.firstButton.empty());
        EXPECT_EQ(!row.tipText.secondButton.empty(), row.twoButtons);
        EXPECT_EQ(row.tipText.bringsToFront, row.front);
    }
    EXPECT_NE(YVTipsCatalog::conflict(true).messageText, YVTipsCatalog::conflict(false).messageText);
    EXPECT_EQ(YVTipsCatalog::sheet("Setting_Close_Alert", "SYNC_alert_cancel").secondButton, "Cancel");
}

} // namespace
