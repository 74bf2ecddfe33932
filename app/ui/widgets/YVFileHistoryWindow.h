#pragma once

#include "app/ui/model/YVFileHistoryDocument.h"

#include <QJsonValue>
#include <QWidget>

#include <memory>

class QWebChannel;
class QWebEngineView;
class YVFileHistoryChannel;

// The file-history window: the project's own page "index.html" (a resource) in a web view, speaking to the
// document through a web channel object ("yorvi"). Its background is the window's green; it does not
// resize.
class YVFileHistoryWindow final : public QWidget
{
public:
    static constexpr const char* kChannelObjectName = "yorvi";
    static constexpr const char* kPageUrl = "qrc:/yorvi-sync/history/index.html";

    explicit YVFileHistoryWindow(YVFileHistoryDocument::Services services = YVFileHistoryDocument::Services::live(),
                                 QWidget* parent = nullptr);
    ~YVFileHistoryWindow() override;

    // The web engine's sandbox cannot run as root: switched off (with a log line) only then. Call before
    // the application is made.
    static void prepareWebEngine();
    // The page's message as the document reads it.
    static YVFileHistoryDocument::MessageBody messageBody(const QJsonValue& body);

    YVFileHistoryDocument& document() { return *document_; }
    QWebEngineView* webview() const { return webview_; }
    YVFileHistoryChannel& channel() { return *channel_; }
    // Loads the page (done when the window is shown the first time).
    void loadPage();
    bool isPageLoaded() const { return loaded_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<YVFileHistoryDocument> document_;
    std::unique_ptr<YVFileHistoryChannel> channel_;
    QWebEngineView* webview_ = nullptr;
    QWebChannel* webChannel_ = nullptr;
    bool pageRequested_ = false;
    bool loaded_ = false;
};
