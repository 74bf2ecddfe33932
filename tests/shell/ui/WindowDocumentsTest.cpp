// The windows the tray program opens by document type: the welcome window's start button opens the
// preferences on the sync pane through the controller, a logout closes it without a question and one
// notification; one share-link window at a time.

#include "app/shell/YVDocumentController.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/shell/ui/YVWindowDocuments.h"
#include "app/ui/model/YVHybridWelcomeDocument.h"
#include "app/ui/widgets/YVShareLinkWindow.h"
#include "platform/core/NotificationCenter.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class PlainWindowDocument final : public YVDocument
{
public:
    using YVDocument::YVDocument;
};

class WindowDocuments : public ::testing::Test
{
protected:
    WindowDocuments()
    {
        // The buttons' click statistics go out on a worker; the network layer is made now, so a click just
        // before the program exits does not start it while the libraries below are being torn down.
        YVNetworkProvider::shared();
        documents_.registerFactory(YVDocumentController::kPreferenceDocumentType, [] {
            return std::make_shared<PlainWindowDocument>(YVDocumentController::kPreferenceDocumentType);
        });
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            YVHybridWelcomeDocument::kNotification, [this](const platform::Notification&) { ++notifications_; });
    }
    ~WindowDocuments() override { documents_.closeAllDocuments(); }

    // The welcome window of the open welcome document.
    static QWidget* welcomeWindow()
    {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->findChild<QPushButton*>() &&
                widget->windowTitle().toStdString() == YVHybridWelcomeDocument::displayName())
                return widget;
        return nullptr;
    }

    YVDocumentController& documents_ = YVDocumentController::sharedDocumentController();
    // Counted on the worker the check runs on.
    std::atomic<int> permissionChecks_{0};
    YVWindowDocuments windows_{documents_, [this] { ++permissionChecks_; }};
    int notifications_ = 0;
    platform::NotificationToken observer_;
};

} // namespace

TEST_F(WindowDocuments, WelcomeStartOpensThePreferencesOnTheSyncPane)
{
    auto welcome = documents_.openDocumentWithType(YVDocumentController::kHybridWelcomeDocumentType, true);
    ASSERT_TRUE(welcome);
    auto* window = welcomeWindow();
    ASSERT_NE(window, nullptr);
    QPushButton* start = nullptr;
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->text().toStdString() == "Start")
            start = button;
    ASSERT_NE(start, nullptr);
    start->click();

    const auto preferences = documents_.getDocumentByType(YVDocumentController::kPreferenceDocumentType);
    EXPECT_TRUE(preferences->isShown());
    EXPECT_EQ(preferences->toolbarIdentify(), YVDocumentController::kSyncSettingPane);
    EXPECT_FALSE(welcome->isOpen());
    EXPECT_FALSE(documents_.hasOpenDocument(YVDocumentController::kHybridWelcomeDocumentType));
    EXPECT_EQ(notifications_, 1);
    EXPECT_TRUE(yvtest::waitFor([this] { return permissionChecks_.load() == 1; }))
        << "the placeholder mode's permission is checked once, off the GUI thread";
}

TEST_F(WindowDocuments, LogoutClosesTheWelcomeWindowWithoutAQuestion)
{
    auto welcome = documents_.openDocumentWithType(YVDocumentController::kHybridWelcomeDocumentType, true);
    ASSERT_NE(welcomeWindow(), nullptr);
    documents_.closeAllDocuments();
    EXPECT_EQ(welcomeWindow(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(welcome->isOpen());
    EXPECT_EQ(notifications_, 1);
}

TEST_F(WindowDocuments, OneShareLinkWindowAtATime)
{
    windows_.openShareLink("/nowhere/a.txt", true);
    auto* first = windows_.shareLinkWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    windows_.openShareLink("/nowhere/b.txt", false);
    EXPECT_NE(windows_.shareLinkWindow(), nullptr);
    EXPECT_TRUE(windows_.shareLinkWindow()->isVisible());
    EXPECT_EQ(windows_.shareLinkWindow()->controller().path(), "/nowhere/b.txt");
    // No node for the path: no history window.
    EXPECT_FALSE(windows_.openFileHistory("/nowhere/a.txt"));
}
