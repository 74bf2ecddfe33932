// The welcome window offscreen: its pages and arrows, the start button, the close that asks first, the
// notification posted once however the window ends, the description's styled text and both pages' screenshots.

#include "app/ui/model/YVHybridWelcomeDocument.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVHybridWelcomeWindow.h"
#include "platform/core/NotificationCenter.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/BackgroundWork.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the window asked of the application.
struct WelcomeRecord
{
    std::vector<std::string> opened;
    int notifications = 0;
    std::atomic<int> permissionChecks{0};
};

YVHybridWelcomeDocument::Services recordingServices(WelcomeRecord& record)
{
    auto services = YVHybridWelcomeDocument::Services::live();
    services.openDocument = [&record](const std::string& type, bool display, bool isFirst) {
        record.opened.push_back(type + (display ? " shown" : "") + (isFirst ? " first" : ""));
    };
    services.checkPermissionForHybrid = [&record] { ++record.permissionChecks; };
    // The live notification goes to the default center: counted there.
    return services;
}

class WelcomeWindowTest : public ::testing::Test
{
protected:
    WelcomeWindowTest()
    {
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            YVHybridWelcomeDocument::kNotification, [this](const platform::Notification&) { ++record_.notifications; });
    }
    // The statistics of the clicks are sent from the worker threads, which read the home's variables: they
    // end before the home is put back.
    ~WelcomeWindowTest() override
    {
        EXPECT_TRUE(yvtest::settleBackgroundWork(std::chrono::milliseconds(0)));
        EXPECT_TRUE(yvtest::settleRequests());
    }

    void answerConfirmation(YVHybridWelcomeWindow& window, bool ok)
    {
        auto* box = window.closeConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->informativeText().toStdString(), YVUIText::text("Setting_Close_Alert"));
        const auto wanted = YVUIText::text(ok ? "ok btn title" : "cancel btn title");
        for (auto* button : box->buttons()) {
            if (button->text().toStdString() == wanted) {
                button->click();
                return;
            }
        }
        FAIL() << "no button " << wanted;
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // The click statistics write under the user's folders: a home of the test's own.
    yvtest::TestHome home_;
    WelcomeRecord record_;
    platform::NotificationToken observer_;
};

} // namespace

TEST_F(WelcomeWindowTest, ArrowsSwitchPagesAndOnlyTheUsefulOnesAreEnabled)
{
    YVHybridWelcomeWindow window(recordingServices(record_));
    window.show();
    EXPECT_EQ(window.pages()->currentIndex(), 0);
    EXPECT_FALSE(window.page1LeftBtn()->isEnabled());
    EXPECT_TRUE(window.page1RightBtn()->isEnabled());
    EXPECT_TRUE(window.page2LeftBtn()->isEnabled());
    EXPECT_FALSE(window.page2RightBtn()->isEnabled());

    window.page1RightBtn()->click();
    EXPECT_EQ(window.pages()->currentIndex(), 1);
    EXPECT_EQ(window.document().page(), 2);
    window.page2LeftBtn()->click();
    EXPECT_EQ(window.pages()->currentIndex(), 0);
    EXPECT_EQ(record_.notifications, 0);
}

TEST_F(WelcomeWindowTest, CloseAsksFirstAndNoKeepsTheWindowOnItsPage)
{
    YVHybridWelcomeWindow window(recordingServices(record_));
    window.show();
    window.page1RightBtn()->click();
    window.document().closeBtnPressed();
    answerConfirmation(window, false);
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.pages()->currentIndex(), 1);
    EXPECT_EQ(record_.notifications, 0);

    window.document().closeBtnPressed();
    answerConfirmation(window, true);
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(record_.notifications, 1);
    // A later close of any kind posts nothing more.
    window.close();
    window.document().close();
    EXPECT_EQ(record_.notifications, 1);
    EXPECT_TRUE(record_.opened.empty());
}

TEST_F(WelcomeWindowTest, StartOpensThePreferencesClosesAndChecksPermissionsOnce)
{
    YVHybridWelcomeWindow window(recordingServices(record_));
    window.show();
    window.page1RightBtn()->click();
    window.page2SyncBtn()->click();
    settle();
    EXPECT_EQ(record_.opened, std::vector<std::string>{"YVPreferenceDocumentType shown"});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(record_.notifications, 1);
    for (int i = 0; i < 200 && record_.permissionChecks.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(record_.permissionChecks.load(), 1);
    EXPECT_EQ(window.closeConfirmation(), nullptr) << "the start button does not ask";
}

TEST_F(WelcomeWindowTest, ApplicationCloseLikeLogoutPostsOnceWithoutAsking)
{
    YVHybridWelcomeWindow window(recordingServices(record_));
    window.show();
    window.close(); // what the document controller does at logout
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.closeConfirmation(), nullptr);
    EXPECT_EQ(record_.notifications, 1);
}

TEST(WelcomeDescription, ThirdLineAccentAndProductNameInSize12)
{
    YVHybridWelcomeDocument::Description description{"Meet Yorvi Sync today", "second", "third", "Yorvi Sync"};
    const auto html = description.html();
    EXPECT_NE(html.find("Meet <span style=\"font-size:12pt\">Yorvi Sync</span> today<br>second<br>"
                        "<span style=\"color:#157efb\">third</span>"),
              std::string::npos)
        << html;
    // A product name that does not occur leaves the text in the label's font.
    description.productName = "Other";
    EXPECT_EQ(description.html().find("font-size"), std::string::npos);
    // Markup in a translation is shown as text.
    description.line2 = "a <b> & c";
    EXPECT_NE(description.html().find("a &lt;b&gt; &amp; c"), std::string::npos);
}

TEST_F(WelcomeWindowTest, Screenshots)
{
    YVHybridWelcomeWindow window(recordingServices(record_));
    window.show();
    settle();
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(window.grab().toImage().save(QStringLiteral(YV_SCREENSHOT_DIR "/welcome_page1.png")));
    window.page1RightBtn()->click();
    settle();
    ASSERT_TRUE(window.grab().toImage().save(QStringLiteral(YV_SCREENSHOT_DIR "/welcome_page2.png")));
}
