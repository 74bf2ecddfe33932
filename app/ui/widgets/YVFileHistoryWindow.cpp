/*
 * Shows the history page in a web view and links it to a document that holds the logic. Page
 * messages travel through the web channel to the channel object, are converted by messageBody and
 * reach the document; the document answers by running scripts in the view. The page is loaded on
 * the first show unless loadPage was called earlier, and the document hears of it only when the
 * load succeeds.
 */
#include "app/ui/widgets/YVFileHistoryWindow.h"

#include "app/logging/YVLog.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVFileHistoryChannel.h"
#include "platform/process/EnvironmentLock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kHistoryWidth = 720;
constexpr int kHistoryHeight = 560;
// The window's green (0x00C736).
constexpr const char* kHistoryBackground = "#00c736";

} // namespace

void YVFileHistoryWindow::prepareWebEngine()
{
    // A variable that is already set is left as it is, whatever its value.
    if (::geteuid() != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    {
        const std::unique_lock environment(platform::environmentLock());
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    YVLogInfo(YVLogCategoryUserAction, "running as root: the web pages' sandbox is switched off");
}

// Objects become compact JSON, so { "a": 1 } arrives as {"a":1}. Arrays, numbers, booleans and
// null give Other with an empty text.
YVFileHistoryDocument::MessageBody YVFileHistoryWindow::messageBody(const QJsonValue& body)
{
    using Kind = YVFileHistoryDocument::MessageBody::Kind;
    if (body.isString())
        return {Kind::Text, body.toString().toStdString()};
    if (body.isObject())
        return {Kind::Object, QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact).toStdString()};
    return {Kind::Other, {}};
}

YVFileHistoryWindow::YVFileHistoryWindow(YVFileHistoryDocument::Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint)
{
    Q_INIT_RESOURCE(yv_ui_history);
    setWindowTitle(QString::fromStdString(YVUIText::text("exp.action.history")));
    setFixedSize(kHistoryWidth, kHistoryHeight);
    setObjectName(QStringLiteral("fileHistoryWindow"));
    // A QWidget subclass paints a style sheet background only with this attribute; the object name
    // in the selector keeps the green off the children.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#fileHistoryWindow { background: %1; }").arg(kHistoryBackground));

    {
        // The engine writes the process environment when its first view starts it.
        const std::unique_lock environment(platform::environmentLock());
        webview_ = new QWebEngineView(this);
    }
    QPointer<QWebEngineView> view(webview_);
    // Replaces any runScript the caller passed. With the view gone the script is dropped, but done
    // is still called, so a caller waiting for it goes on. The script's result is ignored.
    services.runScript = [view](const std::string& script, std::function<void()> done) {
        if (!view) {
            done();
            return;
        }
        view->page()->runJavaScript(QString::fromStdString(script), [done](const QVariant&) { done(); });
    };
    // Made before the channel, whose receiver dereferences it.
    document_ = std::make_unique<YVFileHistoryDocument>(std::move(services));
    channel_ = std::make_unique<YVFileHistoryChannel>([this](const QString& name, const QJsonValue& body) {
        document_->didReceiveScriptMessage(name.toStdString(), messageBody(body));
    });
    webChannel_ = new QWebChannel(webview_);
    webChannel_->registerObject(QString::fromLatin1(kChannelObjectName), channel_.get());
    webview_->page()->setWebChannel(webChannel_);
    webview_->setContextMenuPolicy(Qt::NoContextMenu);
    connect(webview_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        loaded_ = ok;
        if (ok)
            document_->didFinishNavigation();
        else
            YVLogError(YVLogCategoryUserAction, "history page did not load");
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webview_);
}

// Members are destroyed before child widgets, so channel_ goes while webChannel_, a child of the
// view, still lives; hence it is deregistered first.
YVFileHistoryWindow::~YVFileHistoryWindow()
{
    // No message reaches the document once the window goes.
    webChannel_->deregisterObject(channel_.get());
}

void YVFileHistoryWindow::loadPage()
{
    // Set at the request, not at success: a failed load is not retried by the next show.
    pageRequested_ = true;
    webview_->load(QUrl(QString::fromLatin1(kPageUrl)));
}

void YVFileHistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!pageRequested_)
        loadPage();
}
