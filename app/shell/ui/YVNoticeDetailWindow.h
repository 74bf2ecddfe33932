#pragma once

// The notice detail window: the detail page in a browser view that identifies itself with the application's
// user agent, resolves hosts through the transport's host map and accepts a certificate only when our own
// chain check does; a progress bar while the page loads; the update and later buttons on a white bar.
// Navigation decisions and clicks go to its YVNoticeDetailDocument.

#include "app/foundation/YVWindowGeometry.h"

#include <QWidget>

#include <memory>
#include <optional>

class QProgressBar;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;
class YVNoticeDetailDocument;

class YVNoticeDetailWindow : public QWidget
{
public:
    explicit YVNoticeDetailWindow(YVNoticeDetailDocument& document);
    ~YVNoticeDetailWindow() override;

    // Registers the detail document type with the shared document controller: each document owns its window.
    static void registerType();

    // A window's frame as the models measure it (y upwards from the primary screen's bottom).
    static YVRect modelFrame(const QWidget& window);
    static std::optional<YVRect> visibleArea();

    void refresh();
    QWebEngineView* webView() const { return webView_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* updateButton() const { return updateButton_; }
    QPushButton* laterButton() const { return laterButton_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Page;
    YVNoticeDetailDocument& document_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<Page> page_;
    QWebEngineView* webView_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* bottomView_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QPushButton* laterButton_ = nullptr;
};
