// The notice detail window over the local drive service's notice page: the page loads through the test CA,
// a link inside it opens in the browser while the page stays, a link to a local file goes nowhere, and the
// update buttons show for an update. Its screenshot is written into the build folder.

#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeDetailDocument.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/ui/YVNoticeDetailWindow.h"
#include "platform/process/UrlOpener.h"
#include "tests/foundation/TestHome.h"
#include "tests/rest/DriveTargetFixture.h"
#include "tests/support/QtPump.h"
#include "tests/support/WebEngineDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <mutex>

namespace {

auto* const environment = static_cast<yvtest::WebEngineDisplay*>(
    ::testing::AddGlobalTestEnvironment(new yvtest::WebEngineDisplay("test_shell_notice_web")));

class NoticeDetailWindowTest : public yvtest::DriveTargetFixture
{
protected:
    void SetUp() override
    {
        if (!environment->ready())
            GTEST_SKIP() << "Xvfb is not installed";
        platform::UrlOpener::setOpener([this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            return true;
        });
        YVNoticeDetailWindow::registerType();
    }
    void TearDown() override
    {
        YVDocumentController::sharedDocumentController().closeAllDocuments();
        platform::UrlOpener::setOpener({});
    }

    bool pump(const std::function<bool()>& done, int milliseconds = 30000)
    {
        return yvtest::pumpUntil(mainQueue_, done, milliseconds);
    }

    std::vector<std::string> opened()
    {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    // Clicks the page's element and waits for the engine to act on it.
    void click(QWebEngineView& view, const char* id)
    {
        bool done = false;
        view.page()->runJavaScript(QStringLiteral("document.getElementById('%1').click(); true").arg(id),
                                   [&](const QVariant&) { done = true; });
        pump([&] { return done; }, 10000);
        pump([] { return false; }, 500);
    }

    yvtest::TestHome home_;
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

TEST_F(NoticeDetailWindowTest, ShowsTheNoticePageAndSendsLinksToTheBrowser)
{
    const auto answer = control().post(
        "/updates", {{"name", "yorvi-sync"},
                     {"version", "4.0.0"},
                     {"baseUrl", "https://localhost:" + std::to_string(service_.port())}});
    const auto notice = YVNoticeModel::decode(answer["notice"]).value();
    auto detail = YVNoticeDetailDocument::showNotice(notice, std::nullopt, true);
    ASSERT_TRUE(detail);
    auto* window = dynamic_cast<YVNoticeDetailWindow*>(QApplication::activeWindow());
    if (!window)
        for (auto* top : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<YVNoticeDetailWindow*>(top); found && found->isVisible())
                window = found;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->progress()->isVisible());
    ASSERT_TRUE(pump([&] { return !detail->showsProgress(); })) << "the notice page did not load";
    EXPECT_FALSE(window->progress()->isVisible());
    EXPECT_TRUE(window->updateButton()->isVisible());
    EXPECT_TRUE(window->laterButton()->isVisible());
    EXPECT_TRUE(YVNoticeManager::shareNoticeManager().isReadNotice(notice));

    // A link inside the page: the browser gets it, the page stays.
    click(*window->webView(), "inside");
    ASSERT_TRUE(pump([&] { return !opened().empty(); }, 10000));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://www.kaltopemra.example/more"});
    EXPECT_EQ(window->webView()->url().toString().toStdString(), detail->requestUrl());
    // A local file: nowhere.
    click(*window->webView(), "local");
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_EQ(window->webView()->url().toString().toStdString(), detail->requestUrl());

    pump([] { return false; }, 500);
    const auto image = window->screen()->grabWindow(window->winId()).toImage();
    EXPECT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/notice-detail.png")));
    window->laterButton()->click();
    EXPECT_FALSE(detail->isOpen());
}

} // namespace
