#pragma once

#include "app/finder/menu/YVFinderMenuWindows.h"

#include <functional>
#include <memory>
#include <string>

class YVDocumentController;
class YVShareLinkWindow;

// The windows the tray program opens through its document controller: the welcome window and the
// file-history window by their document types, and the share-link window (not a document type: one at a
// time, the previous one closed). The file manager's menu opens the last two (installed as its windows).
// Main thread.
class YVWindowDocuments final : public YVFinderMenuWindows
{
public:
    // `checkPermissionForHybrid`: the placeholder mode's permission check, run off the GUI thread.
    YVWindowDocuments(YVDocumentController& controller, std::function<void()> checkPermissionForHybrid);
    ~YVWindowDocuments() override;
    YVWindowDocuments(const YVWindowDocuments&) = delete;
    YVWindowDocuments& operator=(const YVWindowDocuments&) = delete;

    // The history of the item at a local path; false (logged) when the tree has no node for it.
    bool openFileHistory(const std::string& path);
    // The share-link window of the item at a local path, in manage or share mode, in front.
    void openShareLink(const std::string& path, bool isManageLink);
    YVShareLinkWindow* shareLinkWindow() const { return shareLink_.get(); }

    // The file manager's menu.
    void showShareLinkWindow(const std::string& path, bool isManageLink) override { openShareLink(path, isManageLink); }
    void showFileHistory(const std::shared_ptr<YVMergeBase>& node) override;

private:
    bool openFileHistoryOf(std::shared_ptr<YVMergeBase> node);
    void registerFactories(std::function<void()> checkPermissionForHybrid);

    YVDocumentController& controller_;
    std::unique_ptr<YVShareLinkWindow> shareLink_;
};
