/*
 * Shows a notice's web page in a fixed-size window, with a busy bar above and a button bar below.
 * Decisions stay with the document: the page passes it navigation and new-window requests, and the
 * window passes it load results, button clicks and closing. The document answers through a set of
 * view callbacks that show, hide, load, move or refresh the window. The document owns the window
 * and each refers to the other, so the callbacks are cleared before the window is destroyed.
 * Positions cross between the two with the y axis flipped.
 */
#include "app/shell/ui/YVNoticeDetailWindow.h"

#include "KPLogin/UI/WebEngineTrust.h"
#include "app/foundation/YVCommonTool.h"
#include "app/logging/YVLog.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeDetailDocument.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticePopupDocument.h"
#include "platform/http/HttpTransport.h"
#include "platform/process/EnvironmentLock.h"
#include "platform/process/UrlOpener.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <mutex>

namespace {

constexpr int kBottomBarHeight = 56;

// The primary screen's full height: the models measure y upwards from its bottom.
int screenHeight()
{
    const auto* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

// Flips y and moves the origin from the top-left to the bottom-left corner. On a screen 1080 high,
// a rectangle at y 100 with height 300 gets the model y 1080 - 100 - 300 = 680.
YVRect toModelRect(const QRect& rect)
{
    return {double(rect.x()), double(screenHeight() - rect.y() - rect.height()), double(rect.width()),
            double(rect.height())};
}

// The login window installs the host map with its first window; whichever browser comes first does it.
void ensureHostMap()
{
    // Flags that already carry a host rule are left as they are.
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--host-resolver-rules"))
        return;
    kpui::installWebEngineHostMap(platform::HttpTransport::shared().settings());
}

// The detail document owns its window.
class YVNoticeDetailWidgetDocument final : public YVNoticeDetailDocument
{
public:
    explicit YVNoticeDetailWidgetDocument(Desktop desktop)
        : YVNoticeDetailDocument(YVNoticeManager::shareNoticeManager(), std::move(desktop)),
          window_(std::make_unique<YVNoticeDetailWindow>(*this))
    {
    }
    // The view callbacks capture the window, so they are dropped while it still exists; the base
    // class, destroyed after window_, can then no longer call into it.
    ~YVNoticeDetailWidgetDocument() override { setView({}); }

private:
    std::unique_ptr<YVNoticeDetailWindow> window_;
};

} // namespace

// The page reports its navigation decisions to the document; the engine makes no new windows.
class YVNoticeDetailWindow::Page final : public QWebEnginePage
{
public:
    Page(QWebEngineProfile* profile, YVNoticeDetailDocument& document) : QWebEnginePage(profile), document_(document)
    {
        // The request is never given a page to open in, so only its address goes on to the
        // document.
        connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
            document_.newWindowRequested(request.requestedUrl().toString().toStdString());
        });
        // Gives a certificate the engine objected to a second check, against the HTTP transport's
        // settings. The signal passes a const object, but copies share its state, so answering the
        // copy answers the engine. Both branches give an answer.
        connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
            QWebEngineCertificateError answer = error;
            const std::string host = error.url().host().toStdString();
            if (kpui::verifyChainForHost(error.certificateChain(), host,
                                         platform::HttpTransport::shared().settings())) {
                answer.acceptCertificate();
                return;
            }
            YVLogError(YVLogCategoryNotice, "notice page certificate refused for {}: {}", host,
                       error.description().toStdString());
            answer.rejectCertificate();
        });
    }

protected:
    // Only main-frame navigation is put to the document; frames inside the page load without
    // asking it.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true;
        // The engine may spell the detail address differently; compared as addresses.
        const std::string& requested = document_.requestUrl();
        // Parsing evens out differences such as capitals in the host name. On a match the document
        // gets its own spelling back, so a plain string comparison there still succeeds.
        const bool isDetail = url == QUrl(QString::fromStdString(requested));
        return document_.decidePolicyForNavigation(isDetail ? requested : url.toString().toStdString());
    }

private:
    YVNoticeDetailDocument& document_;
};

YVNoticeDetailWindow::YVNoticeDetailWindow(YVNoticeDetailDocument& document)
    : QWidget(nullptr, Qt::Window), document_(document)
{
    // Must come before the profile below, because the engine reads its Chromium flags from the
    // environment when it starts.
    ensureHostMap();
    setWindowTitle(QString::fromStdString(YVNoticeDetailDocument::displayName()));
    setFixedSize(int(YVNoticeDetailDocument::kWindowSize), int(YVNoticeDetailDocument::kWindowSize));

    // A profile of its own, in memory: the application's user agent, nothing kept on disk.
    {
        // The engine writes the process environment when its first profile starts it.
        const std::unique_lock environment(platform::environmentLock());
        // The inner block releases the lock as soon as the profile exists, so the rest of the
        // construction runs without it.
        profile_ = std::make_unique<QWebEngineProfile>();
    }
    profile_->setHttpUserAgent(QString::fromStdString(YVCommonTool::userAgent()));
    page_ = std::make_unique<Page>(profile_.get(), document_);

    auto* layout = new QVBoxLayout(this); // Qt parents own their children
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    progress_ = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    layout->addWidget(progress_);
    webView_ = new QWebEngineView(this);
    webView_->setPage(page_.get());
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    connect(webView_, &QWebEngineView::loadFinished, this, [this](bool ok) { document_.didFinishLoad(ok); });
    layout->addWidget(webView_, 1);

    bottomView_ = new QWidget(this);
    bottomView_->setObjectName(QStringLiteral("noticeDetailBottom"));
    bottomView_->setAttribute(Qt::WA_StyledBackground);
    // The selector names the object, so the white background stays off the buttons inside the bar.
    bottomView_->setStyleSheet(QStringLiteral("QWidget#noticeDetailBottom { background: white; }"));
    bottomView_->setFixedHeight(kBottomBarHeight);
    auto* buttons = new QHBoxLayout(bottomView_);
    buttons->setContentsMargins(20, 10, 20, 10);
    laterButton_ = new QPushButton(QString::fromStdString(YVNoticePopupDocument::laterTitle()), bottomView_);
    laterButton_->setStyleSheet("background: rgb(166,166,166); color: white; border: none; padding: 6px 14px;");
    updateButton_ = new QPushButton(QString::fromStdString(YVNoticePopupDocument::updateTitle()), bottomView_);
    updateButton_->setStyleSheet("background: rgb(51,127,243); color: white; border: none; padding: 6px 14px;");
    connect(laterButton_, &QPushButton::clicked, this, [this] { document_.laterButtonClicked(); });
    connect(updateButton_, &QPushButton::clicked, this, [this] { document_.updateButtonClicked(); });
    buttons->addWidget(laterButton_, 1);
    // Equal stretch splits the width in half; with the later button hidden, this one takes all of
    // it.
    buttons->addWidget(updateButton_, 1);
    layout->addWidget(bottomView_);

    // Set up last, since the callbacks use the widgets created above. The direct refresh at the
    // end gives the bars their first state.
    YVNoticeDetailDocument::View view;
    view.show = [this] {
        show();
        raise();
        activateWindow();
    };
    // Hiding sends no close event, so a close the document asked for is not reported back to it as
    // windowDidClose.
    view.close = [this] { hide(); };
    view.load = [this](const std::string& url) { webView_->load(QUrl(QString::fromStdString(url))); };
    view.changed = [this] { refresh(); };
    // Reverses the flip of toModelRect: on a screen 1080 high, model y 680 for a window 300 high
    // gives 1080 - 680 - 300 = 100.
    view.moveTo = [this](YVPoint origin) { move(int(origin.x), screenHeight() - int(origin.y) - height()); };
    document_.setView(std::move(view));
    refresh();
}

// The view is a Qt child and outlives this body, while page_ belongs to the window, so the view
// lets go of the page first. The profile is a member and goes after the body has run.
YVNoticeDetailWindow::~YVNoticeDetailWindow()
{
    // The page goes before its profile.
    webView_->setPage(nullptr);
    page_.reset();
}

// Has to run before the document type is first requested from the controller. Each factory call
// builds a new document together with its window.
void YVNoticeDetailWindow::registerType()
{
    YVDocumentController::sharedDocumentController().registerFactory(YVNoticeDetailDocument::kDocumentType, [] {
        YVNoticeDetailDocument::Desktop desktop;
        desktop.visibleArea = [] { return visibleArea(); };
        // Needs no conversion, because only y differs between Qt and model coordinates.
        desktop.mouseX = [] { return double(QCursor::pos().x()); };
        desktop.openUrl = [](const std::string& url) { platform::UrlOpener::open(url); };
        return std::make_shared<YVNoticeDetailWidgetDocument>(std::move(desktop));
    });
}

// Uses the outer frame, so the title bar and borders count as part of the window.
YVRect YVNoticeDetailWindow::modelFrame(const QWidget& window)
{
    return toModelRect(window.frameGeometry());
}

// Leaves out areas reserved by the desktop, such as a taskbar; empty when there is no primary
// screen.
std::optional<YVRect> YVNoticeDetailWindow::visibleArea()
{
    const auto* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return toModelRect(screen->availableGeometry());
}

void YVNoticeDetailWindow::refresh()
{
    progress_->setVisible(document_.showsProgress());
    bottomView_->setVisible(document_.showsButtons());
    // The button sits inside the bar, so it appears only when the document wants both.
    laterButton_->setVisible(document_.hasLaterButton());
}

// Reached when the window itself is closed, for instance from its title bar.
void YVNoticeDetailWindow::closeEvent(QCloseEvent* event)
{
    document_.windowDidClose();
    QWidget::closeEvent(event);
}
