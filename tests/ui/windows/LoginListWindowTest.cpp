// The other-clients window offscreen against the local drive service: its rows, the OK rule, kick-outs
// that refresh the list whether they succeed or not, the close button as Cancel, a second login's request
// while the window is open, the row text's time zone, and its screenshot.
#include "app/ui/widgets/YVLoginListWindow.h"
#include "tests/ui/windows/WindowsFixture.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using windowstest::WindowsFixture;

// Each test starts with three logins on the local service and a window sharing one document with
// the fixture. The actions are the live ones, apart from a fixed own key and a kick-out that is
// recorded and then passed on. Tests open the window through the document and collect its yes or
// no in answers_.
class LoginListWindow : public WindowsFixture
{
protected:
    void SetUp() override
    {
        control().post("/logins", {{"list",
                                    {{{"clientKey", "other-1"}, {"clientIp", "10.0.0.6"}, {"loginDate", 1765789300000}},
                                     {{"clientKey", "other-2"}, {"clientIp", "10.0.0.7"}, {"loginDate", 1765789400000}},
                                     {{"clientKey", ""}, {"clientIp", "10.0.0.8"}, {"loginDate", 1765789500000}}}}});
        auto actions = YVLoginListDocument::Actions::live();
        actions.myClientKey = [] { return std::string("mine"); };
        // The live action is copied first because the member is overwritten next, and the wrapper
        // still has to call it.
        const auto kickout = actions.kickout;
        actions.kickout = [this, kickout](const std::string& my, const std::string& key, std::function<void()> done) {
            // Recorded before forwarding, so the key is noted even when the service refuses the
            // kick-out.
            kickedOut_.push_back(key);
            kickout(my, key, std::move(done));
        };
        document_ = std::make_shared<YVLoginListDocument>(actions);
        window_ = std::make_unique<YVLoginListWindow>(document_);
    }
    // Members are destroyed in reverse order of declaration. Without this reset the window would
    // outlive answers_ and kickedOut_, which the callbacks write to.
    void TearDown() override { window_.reset(); }

    // Turns the live asynchronous read into a blocking one by pumping events until the answer is
    // stored. If none comes, the expectation fails and an empty list is returned.
    std::vector<YVLoginDevice> serviceList()
    {
        // The list comes on a worker thread, which may answer after a wait here gave up.
        struct Answer
        {
            std::mutex mutex;
            // Empty until the answer arrives, which keeps "no answer yet" apart from an answer
            // with no logins.
            std::optional<std::vector<YVLoginDevice>> list;
        };
        // The callback holds its own reference, so a late answer still writes to a live object
        // after this function has returned.
        const auto answer = std::make_shared<Answer>();
        YVLoginListDocument::Actions::live().loginList([answer](const std::vector<YVLoginDevice>& got) {
            std::lock_guard lock(answer->mutex);
            answer->list = got;
        });
        EXPECT_TRUE(pumpUntil([&] {
            std::lock_guard lock(answer->mutex);
            return answer->list.has_value();
        }));
        std::lock_guard lock(answer->mutex);
        return answer->list.value_or(std::vector<YVLoginDevice>{});
    }
    // Counts rows by their kick-out buttons, one to a row.
    std::size_t rows() { return window_->kickoutButtons().size(); }

    std::shared_ptr<YVLoginListDocument> document_;
    std::unique_ptr<YVLoginListWindow> window_;
    std::vector<std::string> kickedOut_;
    std::vector<bool> answers_;
};

TEST_F(LoginListWindow, OkGoesOnOnlyOnceFewerThanThreeRemain)
{
    document_->showLoginList(serviceList(), [this](bool goOn) { answers_.push_back(goOn); });
    ASSERT_EQ(rows(), 3u);
    EXPECT_TRUE(window_->isVisible());
    QDir().mkpath(QStringLiteral(YV_SCREENSHOT_DIR));
    ASSERT_TRUE(window_->grab().toImage().save(QStringLiteral(YV_SCREENSHOT_DIR "/login_list.png")));

    // The client without a key is logged out with the empty key: two rows remain.
    window_->kickoutButtons()[2]->click();
    ASSERT_TRUE(pumpUntil([&] { return rows() == 2u; }));
    EXPECT_EQ(kickedOut_, std::vector<std::string>{""});
    // Asks the service itself, which shows that the logout happened there and not just in the
    // window.
    EXPECT_EQ(control().get("/logins")["list"].size(), 2u);
    // A kick-out the service refuses (that client left meanwhile) still refreshes the list.
    control().post("/logins", {{"list", {{{"clientKey", "other-2"}, {"clientIp", "10.0.0.7"}, {"loginDate", 1}}}}});
    // The window still shows other-1 and other-2 while the service now holds other-2 alone, so
    // dropping to one row can only come from a fresh read.
    window_->kickoutButtons()[0]->click();
    ASSERT_TRUE(pumpUntil([&] { return rows() == 1u; }));
    EXPECT_EQ(kickedOut_.back(), "other-1");
    window_->okButton()->click();
    EXPECT_EQ(answers_, std::vector<bool>{true});
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(LoginListWindow, OkWithThreeAndTheCloseButtonAnswerNo)
{
    document_->showLoginList(serviceList(), [this](bool goOn) { answers_.push_back(goOn); });
    window_->okButton()->click();
    EXPECT_EQ(answers_, std::vector<bool>{false});
    EXPECT_FALSE(window_->isVisible());

    document_->showLoginList(serviceList(), [this](bool goOn) { answers_.push_back(goOn); });
    ASSERT_TRUE(window_->isVisible());
    window_->close();
    EXPECT_EQ(answers_, (std::vector<bool>{false, false}));
    // The close has already used up the pending answer, so Cancel must not add a third.
    window_->cancleButton()->click();
    EXPECT_EQ(answers_.size(), 2u) << "one answer per login";
}

TEST_F(LoginListWindow, SecondRequestWhileOpenAnswersTheFirstNoOnce)
{
    std::vector<bool> first;
    std::vector<bool> second;
    document_->showLoginList(serviceList(), [&first](bool goOn) { first.push_back(goOn); });
    document_->showLoginList(serviceList(), [&second](bool goOn) { second.push_back(goOn); });
    // The first request is refused as soon as the second arrives, before any click, while the
    // second stays pending.
    EXPECT_EQ(first, std::vector<bool>{false});
    EXPECT_TRUE(second.empty());
    window_->kickoutButtons()[0]->click();
    ASSERT_TRUE(pumpUntil([&] { return rows() == 2u; }));
    window_->okButton()->click();
    EXPECT_EQ(first, std::vector<bool>{false});
    EXPECT_EQ(second, std::vector<bool>{true});
}

TEST(LoginDeviceText, LoginDateAtGmtPlusNineShownInTheMachinesZone)
{
    const char* before = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer from getenv. The optional
    // tells an unset variable from an empty one.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2025-12-15 09:01:40 UTC is 18:01:40 at GMT+9.
    const auto device = YVLoginDevice::make("k", "10.0.0.6", 1765789300000);
    EXPECT_EQ(device.loginTimeStr(), "2025-12-15T18:01:40+09:00");
    EXPECT_EQ(device.clientLoginTime(), "2025.12.15 09:01:40");
    EXPECT_EQ(device.clientLoginInfo(), "IP: 10.0.0.6\nLogin time: 2025.12.15 09:01:40");
    EXPECT_EQ(device.clientSetLoginInfo(), "IP: 10.0.0.6 / Login time: 2025.12.15 09:01:40");
    // The checks above are EXPECTs, which do not leave the test, so the zone is put back even when
    // one fails.
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
