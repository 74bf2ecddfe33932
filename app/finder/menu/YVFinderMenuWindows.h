#pragma once

#include <memory>
#include <string>

class YVMergeBase;

// The windows the Finder menu opens, which live above this floor: the GUI program installs its document
// controller's windows; until then (and in the headless program) each request is logged and nothing opens.
//
// Main thread.
class YVFinderMenuWindows
{
public:
    virtual ~YVFinderMenuWindows() = default;

    // Closes the share-link window opened last and opens one for the path, managing or sharing its link.
    virtual void showShareLinkWindow(const std::string& path, bool isManageLink);
    // Opens the file-history window of the node.
    virtual void showFileHistory(const std::shared_ptr<YVMergeBase>& node);
    // Brings the application to the front before a question.
    virtual void activateApplication() {}

    // The installed windows, else the logging ones.
    static YVFinderMenuWindows& shared();
    // Installs windows; nullptr restores the logging ones. Not owned.
    static void setShared(YVFinderMenuWindows* windows);
};
