// The file-history window with its page in the web engine: the page asks for its texts, its item and the
// activity, shows the service's entries, and "locate" reveals the item through the file-manager service.

#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVFileHistoryWindow.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInFileManager.h"
#include "tests/ui/windows/WindowsFixture.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <memory>

namespace {

// One application for the program on the display xvfb-run gave it; without one the tests skip.
class WebEngineApplication final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        YVFileHistoryWindow::prepareWebEngine();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        else
            qputenv("QT_QPA_PLATFORM", "xcb");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "test_ui_history";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

const auto* const webEnvironment = ::testing::AddGlobalTestEnvironment(new WebEngineApplication);

class HistoryPageTest : public windowstest::WindowsFixture
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display: run under xvfb-run";
    }

    // Runs a script in the page and waits for its value.
    QVariant evaluate(YVFileHistoryWindow& window, const QString& script)
    {
        bool done = false;
        QVariant value;
        window.webview()->page()->runJavaScript(script, [&](const QVariant& result) {
            value = result;
            done = true;
        });
        pumpUntil([&] { return done; }, 10000);
        return value;
    }
};

} // namespace

TEST_F(HistoryPageTest, PageShowsTheServicesEntriesAndLocateRevealsTheItem)
{
    yvtest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.failure();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    yvtest::StandInFileManager fileManager(bus.address());

    // Created, renamed and edited on the service.
    auto file = addFile("draft.txt", "first");
    control().move(file->resourceKey(), rootKey(), "plan.txt");
    control().makeFile(rootKey(), "plan.txt", "second version");
    file->setName("plan.txt");
    std::filesystem::rename(localPath("draft.txt"), localPath("plan.txt"));

    auto services = YVFileHistoryDocument::Services::live();
    services.syncRootPath = [this] { return rootPath_; };
    services.relativePathForKey = [](const std::string&) {
        return std::optional<std::string>("/My Drive.localized/plan.txt");
    };
    YVFileHistoryWindow window(services);
    window.document().setNode(file);
    window.show();

    ASSERT_TRUE(pumpUntil([&] { return window.isPageLoaded(); }, 30000)) << "the page did not load";
    QVariant count;
    ASSERT_TRUE(pumpUntil(
        [&] {
            count = evaluate(window, QStringLiteral("document.querySelectorAll('li.entry').length"));
            return count.toInt() >= 3;
        },
        20000));
    EXPECT_EQ(count.toInt(), 3);
    const auto actions =
        evaluate(window,
                 QStringLiteral("Array.from(document.querySelectorAll('.what')).map(e => e.textContent).join(',')"))
            .toString()
            .toStdString();
    EXPECT_EQ(actions, "Edited,Renamed,Created");
    // The page asked for its title and its item.
    EXPECT_EQ(evaluate(window, QStringLiteral("document.getElementById('title').textContent")).toString().toStdString(),
              YVUIText::text("exp.action.history"));
    EXPECT_EQ(evaluate(window, QStringLiteral("document.getElementById('path').textContent")).toString().toStdString(),
              "My Drive \u203a plan.txt");
    EXPECT_EQ(control().requestsTo("/service/activity/list").size(), 1u);

    // The entries are in the page; give the compositor a moment to show them.
    pumpUntil([] { return false; }, 800);
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    auto image = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/file_history_window.png")));

    // "Locate" on an entry: the service names the item, the file manager shows its folder.
    evaluate(window, QStringLiteral("document.querySelector('.locate').click(); true"));
    ASSERT_TRUE(pumpUntil([&] { return !fileManager.shown().empty(); }, 10000));
    EXPECT_EQ(fileManager.shown(), std::vector<std::string>{"file://" + rootPath_ + "/My%20Drive.localized"});
    EXPECT_EQ(control().requestsTo("/service/activity/resource/get").size(), 1u);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
