/*
 * Opens the share-link and file-history windows through the document controller, and logs when no
 * document comes back. The last share-link document is held here so that the next request can
 * close it.
 */
#include "app/shell/YVFinderMenuDocuments.h"

#include "app/logging/YVLog.h"
#include "app/shell/YVDocument.h"
#include "app/shell/YVDocumentController.h"

void YVFinderMenuDocuments::showShareLinkWindow(const std::string&, bool isManageLink)
{
    // This comes before the open because the controller hands back a document of the type that is
    // still open instead of making a new one.
    if (shareLinkDocument_) {
        shareLinkDocument_->close();
        shareLinkDocument_.reset();
    }
    auto document = controller_.openDocumentWithType(kShareLinkDocumentType, true);
    if (!document) {
        YVLogInfo(YVLogCategoryUserAction, "share-link window ({}) not opened", isManageLink ? "manage" : "share");
        return;
    }
    shareLinkDocument_ = std::move(document);
}

void YVFinderMenuDocuments::showFileHistory(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    if (!controller_.openDocumentWithType(YVDocumentController::kFileHistoryDocumentType, true))
        YVLogInfo(YVLogCategoryUserAction, "file-history window not opened");
}
