// The tray view drawn from the menu model, the Qt main queue, widget documents, and the screenshot of the
// tray menu in four states (PNGs in the build folder).
#include "app/shell/YVMenuText.h"
#include "app/shell/ui/YVQtIconTimer.h"
#include "app/shell/ui/YVQtMainQueue.h"
#include "app/shell/ui/YVStatusMenu.h"
#include "app/shell/ui/YVWidgetDocument.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include "tests/support/QtTestApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Registered while the program's statics are set up, before any test runs. GoogleTest takes
// ownership of the environment and deletes it. The other widget tests in this program rely on the
// application it provides.
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new yvtest::QtTestApplication("test_shell_ui"));

// Keeps the event loop turning for the given time, so timers fire and posted blocks run; a plain
// sleep would hold them back.
void processEventsFor(int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The facts a test can change while a model is in use.
struct World
{
    int loginStatus = 0;
    bool failedItems = false;
    bool paused = false;
};

class StatusMenuView : public ::testing::Test
{
protected:
    // Builds a logged-out model with its name, status and language set up. Some facts capture the
    // fixture and read world_ when asked, so a test can change a value after the model was made,
    // and the model must not outlive the fixture.
    std::unique_ptr<YVMainMenuModel> make(bool envMenu = false)
    {
        YVMainMenuFacts facts;
        facts.loginStatus = [this] { return world_.loginStatus; };
        facts.syncRootPath = [] { return std::string("/home/kim/Kalto Pemra Drive"); };
        facts.syncRootExistsOnDisk = [] { return true; };
        facts.isSyncSettingListEmpty = [] { return false; };
        facts.isExistSyncFailedItem = [this] { return world_.failedItems; };
        facts.isSyncEnginePaused = [this] { return world_.paused; };
        facts.currentSyncFile = [] { return YVMainMenuFacts::SyncFile{"Quarterly plan.pdf", 7'340'032}; };
        facts.pauseSyncTask = [](bool) {};
        facts.closeMqtt = [] {};
        facts.localConfigEnv = [] { return std::string("jp1-stage"); };
        facts.changeConfigEnv = [](const std::string&) {};
        facts.relaunchApplication = [] {};
        auto model = std::make_unique<YVMainMenuModel>(std::move(facts), std::make_unique<YVQtIconTimer>(), envMenu);
        model->setUserName("kim@example.com");
        model->initMainMenuStatus();
        model->configMenuLanguage();
        return model;
    }

    void login(YVMainMenuModel& model)
    {
        // The status changes before the refresh, so a model that asks for it during the refresh
        // already gets 2.
        world_.loginStatus = 2;
        model.refreshMainMenuAfterLogin();
    }

    // The tray icon over the open menu, as the user sees them.
    static QImage screenshot(YVStatusMenu& view)
    {
        QMenu& menu = view.menu();
        menu.popup(QPoint(0, 0));
        // The popup needs a few turns of the event loop to be laid out and drawn before it is
        // grabbed.
        processEventsFor(50);
        const QPixmap menuImage = menu.grab();
        menu.hide();
        const int bar = 28;
        // The strip for the icon sits above the menu, so a menu 200 pixels high gives an image of
        // 228. A width of at least 120 leaves room for the icon beside a very narrow menu.
        QImage image(std::max(menuImage.width(), 120), bar + menuImage.height(), QImage::Format_ARGB32);
        image.fill(QColor(0xee, 0xee, 0xee));
        QPainter painter(&image);
        painter.fillRect(0, 0, image.width(), bar, QColor(0x30, 0x30, 0x30));
        // A 22 pixel icon placed 3 from the top leaves 3 below it in the strip of 28.
        painter.drawPixmap(6, 3, view.trayIcon().icon().pixmap(22, 22));
        painter.drawPixmap(0, bar, menuImage);
        return image;
    }

    World world_;
};

// Follows one view from logged out to synced: the login item gives way to items 109 and 121, and
// the view has to pick up the model's changes without being rebuilt.
TEST_F(StatusMenuView, ActionsFollowTheModel)
{
    auto model = make();
    int rows = 0;
    std::vector<int> chosen;
    // The first handler gets the tag of a chosen item, the second is called for the status row.
    YVStatusMenu view(*model, {[&chosen](int tag) { chosen.push_back(tag); }, [&rows] { ++rows; }});
    EXPECT_TRUE(view.action(108)->isVisible());
    EXPECT_FALSE(view.action(109)->isVisible());
    EXPECT_FALSE(view.action(121)->isVisible());
    EXPECT_EQ(view.action(108)->text().toStdString(), YVMenuText::text("QOB StatusItem Login"));
    EXPECT_EQ(view.trayIcon().toolTip().toStdString(), YVMenuText::text("logout tooltip"));
    EXPECT_FALSE(view.trayIcon().icon().isNull());

    login(*model);
    model->refreshMainMeunWithSyncStatus(5);
    EXPECT_FALSE(view.action(108)->isVisible());
    EXPECT_TRUE(view.action(109)->isVisible());
    EXPECT_TRUE(view.action(121)->isVisible());
    EXPECT_TRUE(view.action(121)->isEnabled());
    EXPECT_EQ(view.action(121)->text().toStdString(), YVMenuText::text("sync finish") + " — kim@example.com");

    // Item 121 is the status row: it raises `rows` and must not appear in `chosen`, while item 111
    // reports its tag there.
    view.action(121)->trigger();
    view.action(111)->trigger();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(chosen, std::vector<int>{111});
    // A left click on the icon opens the menu.
    emit view.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(view.menu().isVisible());
    view.menu().hide();

    model->setNoticeBadge(true);
    EXPECT_FALSE(view.action(120)->icon().isNull());
    model->setNoticeBadge(false);
    EXPECT_TRUE(view.action(120)->icon().isNull());
}

// With a step of 900 ms, a wait of 1000 ms covers exactly one change, from the second image to the
// first; the next is due only at 1800 ms.
TEST_F(StatusMenuView, IconAnimatesEveryNineTenthsOfASecondWhileSyncing)
{
    auto model = make();
    YVStatusMenu view(*model, {});
    login(*model);
    model->refreshMainMeunWithSyncStatus(1);
    EXPECT_EQ(model->icon(), "sync processing_2");
    processEventsFor(1000);
    EXPECT_EQ(model->icon(), "sync processing_1");
    model->refreshMainMeunWithSyncStatus(5);
    // This wait runs past the time of the next step, so an icon that is still "sync complete"
    // shows that the animation has stopped.
    processEventsFor(1000);
    EXPECT_EQ(model->icon(), "sync complete");
}

TEST_F(StatusMenuView, EnvironmentItemsOnlyWithTheDeveloperConfiguration)
{
    auto plain = make(false);
    YVStatusMenu plainView(*plain, {});
    EXPECT_EQ(plainView.envAction(911), nullptr);

    auto developer = make(true);
    YVStatusMenu view(*developer, {});
    // The check marks are set by this call. The fixture's configuration is "jp1-stage", and item
    // 912 is the one that has to be ticked for it.
    developer->reloadDevelopEnvSelections();
    ASSERT_NE(view.envAction(912), nullptr);
    EXPECT_TRUE(view.envAction(912)->isChecked());
    EXPECT_FALSE(view.envAction(913)->isChecked());
    EXPECT_EQ(view.menu().actions().back()->text().toStdString(), "Developer");
}

TEST_F(StatusMenuView, MainQueuePostsRunOnTheGuiThread)
{
    YVQtMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    // Both flags start at the value the test does not want, so a worker or a block that didn't run
    // fails the checks.
    std::atomic<bool> ranOnGui{false};
    std::atomic<bool> workerSawMain{true};
    std::thread worker([&] {
        workerSawMain = queue.isMainThread();
        queue.post([&] { ranOnGui = QThread::currentThread() == QApplication::instance()->thread(); });
    });
    worker.join();
    EXPECT_FALSE(workerSawMain);
    // The block waits in the queue until the GUI thread handles events; the join before it makes
    // sure it has been posted.
    processEventsFor(20);
    EXPECT_TRUE(ranOnGui);
}

// What a block holds goes with it on the GUI thread, even when the GUI thread ran it before the post returned.
TEST_F(StatusMenuView, MainQueueBlocksEndOnTheGuiThread)
{
    YVQtMainQueue queue;
    struct Capture
    {
        // Copying is deleted, so the destructor runs once for each post, on whichever thread drops
        // the last shared pointer to it.
        explicit Capture(std::atomic<int>* counter) : endedElsewhere(counter) {}
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        std::atomic<int>* endedElsewhere;
        ~Capture()
        {
            if (QThread::currentThread() != QApplication::instance()->thread())
                ++*endedElsewhere;
        }
    };
    std::atomic<int> endedElsewhere{0};
    std::atomic<int> ran{0};
    constexpr int kPosts = 200;
    std::thread worker([&] {
        // Whether the GUI thread runs a block before post() returns is a matter of timing, so many
        // posts are made to give that case a chance to occur.
        for (int post = 0; post < kPosts; ++post)
            queue.post([capture = std::make_shared<Capture>(&endedElsewhere), &ran] { ++ran; });
    });
    QElapsedTimer waited;
    waited.start();
    // Events are handled while the worker is still posting, which lets the two threads overlap.
    // The limit of 30 seconds keeps a lost block from hanging the test.
    while (ran < kPosts && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // After the join the worker holds no block any more, so the count of captures ended on the
    // wrong thread is final.
    worker.join();
    EXPECT_EQ(ran, kPosts);
    EXPECT_EQ(endedElsewhere, 0);
}

// Checks both directions: closing the window closes the document, and closing the document hides
// the window. The second needs a new document, as the first is already closed.
TEST_F(StatusMenuView, WidgetDocumentShowsAndClosesItsWindow)
{
    auto document = std::make_shared<YVWidgetDocument>("YVPreferenceDocumentType", std::make_unique<QWidget>());
    document->show();
    EXPECT_TRUE(document->window()->isVisible());
    document->window()->close();
    EXPECT_FALSE(document->isOpen()) << "the user closed the window";
    auto second = std::make_shared<YVWidgetDocument>("YVPreferenceDocumentType", std::make_unique<QWidget>());
    second->show();
    second->close();
    EXPECT_FALSE(second->window()->isVisible());
}

TEST_F(StatusMenuView, EveryImageTheModelNamesIsDrawn)
{
    auto model = make();
    YVStatusMenu view(*model, {}); // loads the icon resources
    for (const char* name : {"status_login", "logout", "no sync folder", "sync processing_1", "sync processing_2",
                             "sync complete", "sync failure", "sync pause", "sync_networkError", "ic_cloud",
                             "ic_networkError", "ic_error", "ic_complete", "ic_pause", "ic_syncing", "badge_new"}) {
        const QImage image = YVStatusMenu::iconNamed(name).pixmap(22, 22).toImage();
        ASSERT_FALSE(image.isNull()) << name;
        // An image can have a size and still be blank, so the pixels that are not fully
        // transparent are counted. At 22 by 22 there are 484, and more than 20 must show
        // something.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(opaque, 20) << name;
    }
}

TEST_F(StatusMenuView, ScreenshotsOfFourStates)
{
    // One picture to take: the file's name and the steps that bring a fresh model into the state
    // it shows.
    struct Shot
    {
        const char* file;
        std::function<void(YVMainMenuModel&)> reach;
    };
    const std::vector<Shot> shots = {
        {"status-menu-logged-out.png", [](YVMainMenuModel&) {}},
        {"status-menu-syncing.png",
         [this](YVMainMenuModel& model) {
             login(model);
             model.refreshMainMeunWithSyncStatus(0);
             model.refreshMainMeunWithSyncStatus(1);
             model.refreshMainMenuWithSyncProgressInfo(12, 5);
         }},
        {"status-menu-failed-items.png",
         [this](YVMainMenuModel& model) {
             login(model);
             // Set after the login but before the sync states are passed on, so the fact is
             // already true when the model handles them.
             world_.failedItems = true;
             model.refreshMainMeunWithSyncStatus(0);
             model.refreshMainMeunWithSyncStatus(5);
         }},
        {"status-menu-no-permission.png",
         [this](YVMainMenuModel& model) {
             login(model);
             model.refreshMainMeunWithSyncStatus(0);
             model.refreshMainMenuAfterNoPermission();
         }},
    };
    for (const auto& shot : shots) {
        // The model is built from world_, and an earlier shot leaves the login status at 2;
        // without the reset the next shot would not start logged out.
        world_ = {};
        auto model = make();
        YVStatusMenu view(*model, {});
        // The view exists before the steps run, so the picture also depends on the view following
        // the model's changes.
        shot.reach(*model);
        const QImage image = screenshot(view);
        const QString path = QStringLiteral(YV_SCREENSHOT_DIR "/") + QString::fromUtf8(shot.file);
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        // The strip accounts for 28 pixels, so the menu itself has to be more than 72 high; an
        // empty menu would fail here.
        EXPECT_GT(image.height(), 100) << shot.file;
        // Stops the icon animation that the syncing state started before the view and the model
        // are destroyed.
        model->cancelIconSyncTimer();
    }
}

} // namespace
