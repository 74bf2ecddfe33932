/*
 * Registers factories for two document types with the controller and opens windows on request. A
 * file-history request resolves a path to its tree node, has the controller open the document,
 * then hands the node to the window inside it. The share-link window bypasses the controller and
 * is owned here directly.
 */
#include "app/shell/ui/YVWindowDocuments.h"

#include "app/logging/YVLog.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/ui/YVWidgetDocument.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/ui/widgets/YVFileHistoryWindow.h"
#include "app/ui/widgets/YVHybridWelcomeWindow.h"
#include "app/ui/widgets/YVShareLinkWindow.h"

#include <QApplication>

namespace {

// The welcome window as a document: it learns of every close from the window itself, since the window's
// close button asks first and may leave the window open.
class YVWelcomeWindowDocument final : public YVDocument
{
public:
    YVWelcomeWindowDocument(YVDocumentController& controller, std::function<void()> checkPermission)
        : YVDocument(YVDocumentController::kHybridWelcomeDocumentType)
    {
        auto services = YVHybridWelcomeDocument::Services::live();
        // The controller is captured by reference and has to outlive the window that holds these
        // services.
        services.openDocument = [&controller](const std::string& type, bool display, bool isFirst) {
            controller.openDocumentWithType(type, display, isFirst);
        };
        // An empty function leaves the check that live() supplied in place.
        if (checkPermission)
            services.checkPermissionForHybrid = std::move(checkPermission);
        // Set before the services are moved into the window. Capturing this holds because the
        // document owns the window.
        services.closeWindow = [this] { windowDidClose(); };
        window_ = std::make_unique<YVHybridWelcomeWindow>(std::move(services));
    }

protected:
    void showWindow() override
    {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    // Closed by the application (another document's request, logout): the window closes without asking.
    void closeWindow() override { window_->close(); }

private:
    std::unique_ptr<YVHybridWelcomeWindow> window_;
};

} // namespace

YVWindowDocuments::YVWindowDocuments(YVDocumentController& controller, std::function<void()> checkPermissionForHybrid)
    : controller_(controller)
{
    registerFactories(std::move(checkPermissionForHybrid));
}

YVWindowDocuments::~YVWindowDocuments() = default;

void YVWindowDocuments::registerFactories(std::function<void()> checkPermissionForHybrid)
{
    // The factory captures this, so this object must exist whenever the controller makes a welcome
    // document. The check is passed on as a copy, which leaves it intact for the next document.
    controller_.registerFactory(YVDocumentController::kHybridWelcomeDocumentType,
                                [this, check = std::move(checkPermissionForHybrid)] {
                                    return std::make_shared<YVWelcomeWindowDocument>(controller_, check);
                                });
    controller_.registerFactory(YVDocumentController::kFileHistoryDocumentType, [] {
        return std::make_shared<YVWidgetDocument>(YVDocumentController::kFileHistoryDocumentType,
                                                  std::make_unique<YVFileHistoryWindow>());
    });
}

bool YVWindowDocuments::openFileHistory(const std::string& path)
{
    // A path without a node arrives as null and ends in the logged false below.
    return openFileHistoryOf(YVTreeNodeManger::getTreeNodeWithPath(path));
}

void YVWindowDocuments::showFileHistory(const std::shared_ptr<YVMergeBase>& node)
{
    // The menu's interface has no result, so a failure to open is dropped here.
    openFileHistoryOf(node);
}

bool YVWindowDocuments::openFileHistoryOf(std::shared_ptr<YVMergeBase> node)
{
    if (!node) {
        YVLogInfo(YVLogCategoryUserAction, "no history for an item outside the tree");
        return false;
    }
    // The casts cover a null result as well as a document or window of another class; in each case
    // the answer is false and the node is not set.
    const auto document = std::dynamic_pointer_cast<YVWidgetDocument>(
        controller_.openDocumentWithType(YVDocumentController::kFileHistoryDocumentType, true));
    auto* window = document ? dynamic_cast<YVFileHistoryWindow*>(document->window()) : nullptr;
    if (!window)
        return false;
    // Set before the page, still loading, asks for its item.
    window->document().setNode(std::move(node));
    return true;
}

void YVWindowDocuments::openShareLink(const std::string& path, bool isManageLink)
{
    // The old window is closed while it still exists; the assignment below then destroys it.
    if (shareLink_)
        shareLink_->close();
    shareLink_ = std::make_unique<YVShareLinkWindow>(path, isManageLink);
    shareLink_->show();
    shareLink_->raise();
    shareLink_->activateWindow();
    // activateWindow() is only a request to the window system; this also sets the active window on
    // Qt's side.
    QApplication::setActiveWindow(shareLink_.get());
}
