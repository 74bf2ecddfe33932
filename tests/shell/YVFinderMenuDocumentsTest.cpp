// The context menu's windows as documents: the file-history window through its registered type, and a
// share-link window whose type nothing makes yet (nothing opens, nothing is held).
#include "app/shell/YVFinderMenuDocuments.h"
#include "app/shell/YVDocumentController.h"
#include "app/synctree/YVMergeFile.h"

#include <gtest/gtest.h>

namespace {

class HistoryDocument final : public YVDocument
{
public:
    explicit HistoryDocument(int& shows) : YVDocument(YVDocumentController::kFileHistoryDocumentType), shows_(shows) {}

protected:
    void showWindow() override { ++shows_; }

private:
    int& shows_;
};

TEST(FinderMenuDocuments, HistoryOpensThroughItsTypeAndAnUnknownShareLinkTypeOpensNothing)
{
    YVDocumentController controller;
    int shows = 0;
    controller.registerFactory(YVDocumentController::kFileHistoryDocumentType,
                               [&shows] { return std::make_shared<HistoryDocument>(shows); });
    YVFinderMenuDocuments documents(controller);

    auto file = std::make_shared<YVMergeFile>();
    file->setName("a.txt");
    documents.showFileHistory(file);
    documents.showFileHistory(nullptr);
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(controller.hasOpenDocument(YVDocumentController::kFileHistoryDocumentType));

    documents.showShareLinkWindow("/sync/My Drive.localized/a.txt", true);
    documents.showShareLinkWindow("/sync/My Drive.localized/b.txt", false);
    EXPECT_FALSE(documents.shareLinkDocument());
    EXPECT_EQ(controller.documents().size(), 1u);
}

} // namespace
