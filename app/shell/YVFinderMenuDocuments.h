#pragma once

#include "app/finder/YVFinderMenuWindows.h"

#include <memory>

class YVDocument;
class YVDocumentController;

// The Finder menu's windows as documents of the document controller: the share-link window (one at a
// time: opening another closes the one opened last) and the file-history window. A type whose window is
// not registered yet is logged by the controller and nothing opens.
//
// Main thread.
class YVFinderMenuDocuments final : public YVFinderMenuWindows
{
public:
    static constexpr const char* kShareLinkDocumentType = "YVShareLinkDocumentType";

    explicit YVFinderMenuDocuments(YVDocumentController& controller) : controller_(controller) {}

    void showShareLinkWindow(const std::string& path, bool isManageLink) override;
    void showFileHistory(const std::shared_ptr<YVMergeBase>& node) override;

    // The share-link document opened last; null before the first.
    const std::shared_ptr<YVDocument>& shareLinkDocument() const { return shareLinkDocument_; }

private:
    YVDocumentController& controller_;
    std::shared_ptr<YVDocument> shareLinkDocument_;
};
