#pragma once

#include "app/shell/YVDocument.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Every window is a document opened by its type name through this one controller, and never shown twice:
// opening a type that is open brings its window forward. Each type's owner registers the factory that
// makes its document; a type without one makes none (logged). Every operation first activates the
// application. Main thread only.
class YVDocumentController
{
public:
    using Factory = std::function<std::shared_ptr<YVDocument>()>;

    static constexpr const char* kPreferenceDocumentType = "YVPreferenceDocumentType";
    static constexpr const char* kFailedItemsDocumentType = "YVFailedItemsDocumentType";
    static constexpr const char* kHybridWelcomeDocumentType = "YVHybridWelcomeDocumentType";
    static constexpr const char* kNoticeDetailDocumentType = "YVNoticeDetailDocumentType";
    static constexpr const char* kNoticePopupDocumentType = "YVNoticePopupDocumentType";
    static constexpr const char* kNoticeListDocumentType = "YVNoticeListDocumentType";
    static constexpr const char* kFileHistoryDocumentType = "YVFileHistoryDocumentType";
    static constexpr const char* kShareMigrateDocumentType = "YVShareMigrateDocumentType";
    // The pane a freshly opened preferences window shows.
    static constexpr const char* kSyncSettingPane = "syncSetting";

    static YVDocumentController& sharedDocumentController();

    // The eight type names, in table order.
    static const std::vector<std::string>& documentTypes();

    // Registers the factory of a type of the table; false (logged) for a name outside it.
    bool registerFactory(const std::string& type, Factory factory);
    // Brings the application to the front (the Qt view installs it).
    void setActivator(std::function<void()> activator) { activator_ = std::move(activator); }

    std::shared_ptr<YVDocument> openDocumentWithType(const std::string& type, bool display, bool isFirst = false);
    // The open document of the type, or a new one that is not shown.
    std::shared_ptr<YVDocument> getDocumentByType(const std::string& type);
    // Closes every open document of another type; with no type all of them.
    void closeAllDocumentsExcept(const std::optional<std::string>& type);
    void closeAllDocuments() { closeAllDocumentsExcept(std::nullopt); }

    // The open documents, in their opening order.
    std::vector<std::shared_ptr<YVDocument>> documents();
    bool hasOpenDocument(const std::string& type);

private:
    void activate();
    void prune();
    std::shared_ptr<YVDocument> findOpen(const std::string& type);
    std::shared_ptr<YVDocument> make(const std::string& type);

    std::map<std::string, Factory> factories_;
    std::vector<std::shared_ptr<YVDocument>> documents_;
    std::function<void()> activator_;
};
