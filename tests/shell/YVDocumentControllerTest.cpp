// The document controller: one window per type, the preferences' pane, made-but-not-shown documents,
// unregistered types and closing all but one type.
#include "app/shell/YVDocumentController.h"

#include <gtest/gtest.h>

namespace {

using Controller = YVDocumentController;

// Exercises the document controller without real windows: the fixture registers factories whose
// documents add to a counter when they are asked to show. The tests open, fetch and close
// documents, then compare the counts of documents made, windows shown and activations with the
// controller's own list. The counters belong to the fixture and are reached by reference, so they
// run on across types within one test and start at zero in the next.
class CountingDocument final : public YVDocument
{
public:
    CountingDocument(std::string type, int& shows) : YVDocument(std::move(type)), shows_(shows) {}

protected:
    void showWindow() override { ++shows_; }

private:
    int& shows_;
};

class DocumentController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        controller_.setActivator([this] { ++activations_; });
        // One type of the table is left without a factory so that a test can open a known type
        // that nothing makes. The factory captures the type by value because it runs long after
        // this loop variable is gone.
        for (const auto& type : Controller::documentTypes())
            if (type != Controller::kNoticeDetailDocumentType)
                controller_.registerFactory(type, [this, type] {
                    ++made_;
                    return std::make_shared<CountingDocument>(type, shows_);
                });
    }

    Controller controller_;
    int activations_ = 0;
    int made_ = 0;
    int shows_ = 0;
};

TEST_F(DocumentController, TheTableHoldsTheEightTypes)
{
    // The vectors are compared element by element, so the order of the table is fixed here as well
    // as its content.
    EXPECT_EQ(Controller::documentTypes(),
              (std::vector<std::string>{"YVPreferenceDocumentType", "YVFailedItemsDocumentType",
                                        "YVHybridWelcomeDocumentType", "YVNoticeDetailDocumentType",
                                        "YVNoticePopupDocumentType", "YVNoticeListDocumentType",
                                        "YVFileHistoryDocumentType", "YVShareMigrateDocumentType"}));
    EXPECT_FALSE(controller_.registerFactory("YVSomethingElseType", [] { return nullptr; }));
}

TEST_F(DocumentController, PreferencesOpenedTwiceIsOneWindowThatKeepsItsPane)
{
    auto first = controller_.openDocumentWithType(Controller::kPreferenceDocumentType, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->toolbarIdentify(), "syncSetting");
    // Moves away from the default pane, so that a second open which reset the pane would show up
    // below.
    first->setToolbarIdentify("general");
    auto second = controller_.openDocumentWithType(Controller::kPreferenceDocumentType, true);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->toolbarIdentify(), "general");
    EXPECT_EQ(made_, 1);
    // The second open makes nothing but still shows the window and activates the application
    // again.
    EXPECT_EQ(shows_, 2);
    EXPECT_EQ(activations_, 2);
    EXPECT_EQ(controller_.documents().size(), 1u);

    // Closed by the user, a fresh one shows the sync settings again; isFirst keeps the default pane.
    first->windowDidClose();
    auto fresh = controller_.openDocumentWithType(Controller::kPreferenceDocumentType, false, true);
    // The test still holds the closed document, so its address cannot be reused and the inequality
    // really means a new object.
    EXPECT_NE(fresh, first);
    EXPECT_EQ(fresh->toolbarIdentify(), "");
    EXPECT_FALSE(fresh->isShown());
}

TEST_F(DocumentController, GetDocumentByTypeMakesOneWithoutShowingIt)
{
    auto made = controller_.getDocumentByType(Controller::kFileHistoryDocumentType);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->isShown());
    EXPECT_EQ(shows_, 0);
    // The document is listed although it was never shown, so a second request finds it instead of
    // calling the factory again.
    EXPECT_EQ(controller_.getDocumentByType(Controller::kFileHistoryDocumentType), made);
    EXPECT_EQ(made_, 1);
}

TEST_F(DocumentController, AnUnregisteredTypeMakesNone)
{
    // Two different refusals: this type is in the table but has no factory, the next one is not in
    // the table at all.
    EXPECT_EQ(controller_.openDocumentWithType(Controller::kNoticeDetailDocumentType, true), nullptr);
    EXPECT_EQ(controller_.getDocumentByType("YVUnknownDocumentType"), nullptr);
    EXPECT_TRUE(controller_.documents().empty());
}

TEST_F(DocumentController, CloseAllExceptKeepsOnlyThatType)
{
    auto preferences = controller_.openDocumentWithType(Controller::kPreferenceDocumentType, true);
    auto failed = controller_.openDocumentWithType(Controller::kFailedItemsDocumentType, true);
    auto list = controller_.openDocumentWithType(Controller::kNoticeListDocumentType, true);
    // Each open may activate the application, so the count is taken here and only the closing call
    // is measured.
    const int activationsBefore = activations_;
    controller_.closeAllDocumentsExcept(std::string(Controller::kFailedItemsDocumentType));
    EXPECT_EQ(controller_.documents(), std::vector<std::shared_ptr<YVDocument>>{failed});
    EXPECT_FALSE(preferences->isOpen());
    EXPECT_FALSE(list->isOpen());
    // One activation for the whole call, although two documents were closed.
    EXPECT_EQ(activations_, activationsBefore + 1);
    controller_.closeAllDocuments();
    EXPECT_TRUE(controller_.documents().empty());
    EXPECT_FALSE(failed->isOpen());
}

} // namespace
