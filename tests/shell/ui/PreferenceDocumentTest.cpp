// The preferences document through the controller: one at a time, signed out it offers the information
// pane alone, and the controller's close (logout, quit) closes without the window's question.
#include "app/shell/YVDocumentController.h"
#include "app/shell/ui/YVPreferenceDocument.h"
#include "app/shell/ui/YVQtMainQueue.h"
#include "app/ui/widgets/YVPreferenceWindow.h"
#include "app/ui/widgets/YVSetSelectView.h"
#include "tests/foundation/TestHome.h"

#include <QApplication>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

TEST(PreferenceDocument, OneAtATimeAndClosedByTheController)
{
    yvtest::TestHome home;
    YVQtMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    YVPreferenceDocument::registerType();
    auto& documents = YVDocumentController::sharedDocumentController();
    const auto first = documents.openDocumentWithType(YVDocumentController::kPreferenceDocumentType, true, true);
    ASSERT_NE(first, nullptr);
    const auto again = documents.openDocumentWithType(YVDocumentController::kPreferenceDocumentType, true);
    EXPECT_EQ(first, again);
    auto& window = static_cast<YVPreferenceDocument&>(*first).window();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.selectView().tableView().count(), 1);
    EXPECT_EQ(window.currentIdentifier(), "info");

    documents.closeAllDocuments();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(documents.hasOpenDocument(YVDocumentController::kPreferenceDocumentType));
    QApplication::processEvents();
    platform::MainQueue::setShared(nullptr);
}

} // namespace
