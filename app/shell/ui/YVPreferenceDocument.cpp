#include "app/shell/ui/YVPreferenceDocument.h"

#include "app/shell/YVDocumentController.h"
#include "app/ui/widgets/YVPreferenceWindow.h"

YVPreferenceDocument::YVPreferenceDocument() : YVPreferenceDocument(YVPreferenceServices::live()) {}

YVPreferenceDocument::YVPreferenceDocument(YVPreferenceServices services)
    : YVDocument(YVDocumentController::kPreferenceDocumentType),
      window_(std::make_unique<YVPreferenceWindow>(std::move(services)))
{
    window_->setClosedHandler([this] { windowDidClose(); });
}

YVPreferenceDocument::~YVPreferenceDocument()
{
    window_->setClosedHandler({});
}

void YVPreferenceDocument::registerType()
{
    YVDocumentController::sharedDocumentController().registerFactory(
        YVDocumentController::kPreferenceDocumentType, [] { return std::make_shared<YVPreferenceDocument>(); });
}

void YVPreferenceDocument::showWindow()
{
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void YVPreferenceDocument::closeWindow()
{
    window_->closeWindow();
}
