/*
 * Keeps the application's open windows in one list and hands out shared pointers to them. Opening
 * or fetching a type first looks for an open document and only then calls the factory registered
 * for it, so factories must be registered beforehand. Nothing here is told when a window closes:
 * lookups first prune the list by asking each document whether it is still open.
 */
#include "app/shell/YVDocumentController.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"

#include <algorithm>

YVDocumentController& YVDocumentController::sharedDocumentController()
{
    static platform::NoDestructor<YVDocumentController> controller;
    return *controller;
}

const std::vector<std::string>& YVDocumentController::documentTypes()
{
    static const std::vector<std::string> types{
        kPreferenceDocumentType,  kFailedItemsDocumentType, kHybridWelcomeDocumentType, kNoticeDetailDocumentType,
        kNoticePopupDocumentType, kNoticeListDocumentType,  kFileHistoryDocumentType,   kShareMigrateDocumentType,
    };
    return types;
}

bool YVDocumentController::registerFactory(const std::string& type, Factory factory)
{
    const auto& types = documentTypes();
    if (std::find(types.begin(), types.end(), type) == types.end()) {
        YVLogError(YVLogCategorySyncControl, "no document type {}: factory not registered", type);
        return false;
    }
    // A second registration of the same type replaces the first; documents already made stay as
    // they are.
    factories_[type] = std::move(factory);
    return true;
}

void YVDocumentController::activate()
{
    if (activator_)
        activator_();
}

void YVDocumentController::prune()
{
    // Erasing keeps the order of the rest, on which the opening order of documents() rests. A
    // caller that still holds a pointer keeps the closed document alive.
    std::erase_if(documents_, [](const auto& document) { return !document->isOpen(); });
}

std::shared_ptr<YVDocument> YVDocumentController::findOpen(const std::string& type)
{
    prune();
    for (const auto& document : documents_)
        if (document->type() == type)
            return document;
    return nullptr;
}

std::shared_ptr<YVDocument> YVDocumentController::make(const std::string& type)
{
    const auto factory = factories_.find(type);
    // A type without a factory and a factory that returns null both end in the logged null below.
    std::shared_ptr<YVDocument> document = factory == factories_.end() ? nullptr : factory->second();
    if (!document) {
        // The platform's answer for a type nothing can make: no document.
        YVLogError(YVLogCategorySyncControl, "no document class for type {}", type);
        return nullptr;
    }
    // Listed before it is shown, so the next prune drops it unless isOpen is true by then.
    documents_.push_back(document);
    return document;
}

std::shared_ptr<YVDocument> YVDocumentController::openDocumentWithType(const std::string& type, bool display,
                                                                       bool isFirst)
{
    activate();
    if (auto open = findOpen(type)) {
        // An open window keeps the pane it shows.
        if (display)
            open->show();
        return open;
    }
    auto document = make(type);
    if (!document)
        return nullptr;
    // isFirst matters only for a new preferences window: when true, the window keeps the pane its
    // factory gave it.
    if (type == kPreferenceDocumentType && !isFirst)
        document->setToolbarIdentify(kSyncSettingPane);
    if (display)
        document->show();
    return document;
}

std::shared_ptr<YVDocument> YVDocumentController::getDocumentByType(const std::string& type)
{
    activate();
    if (auto open = findOpen(type))
        return open;
    return make(type);
}

void YVDocumentController::closeAllDocumentsExcept(const std::optional<std::string>& type)
{
    activate();
    prune();
    // Closed from a copy: a closing window may open or close others.
    const auto open = documents_;
    // The copy shares ownership, so a document dropped from documents_ during the loop still lives
    // until its turn.
    for (const auto& document : open)
        if (!type || document->type() != *type)
            document->close();
    prune();
}

std::vector<std::shared_ptr<YVDocument>> YVDocumentController::documents()
{
    prune();
    return documents_;
}

bool YVDocumentController::hasOpenDocument(const std::string& type)
{
    return findOpen(type) != nullptr;
}
