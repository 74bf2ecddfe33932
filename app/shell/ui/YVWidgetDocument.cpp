/*
 * Ties a widget's close event to the document's windowDidClose(). An event filter reports closes
 * from outside, and closeWindow() lifts it for the closes the document makes itself.
 */
#include "app/shell/ui/YVWidgetDocument.h"

#include <QCloseEvent>
#include <QEvent>

namespace {

// Tells the document when the user closed its window.
class YVWindowCloseWatcher final : public QObject
{
public:
    explicit YVWindowCloseWatcher(YVDocument& document) : document_(document) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The filter sees the event before the window does, so a close that the window then
        // refuses would be reported too.
        if (event->type() == QEvent::Close)
            document_.windowDidClose();
        // False lets the event go on to the window.
        return false;
    }

private:
    YVDocument& document_;
};

} // namespace

YVWidgetDocument::YVWidgetDocument(std::string type, std::unique_ptr<QWidget> window)
    : YVDocument(std::move(type)), window_(std::move(window)),
      closeWatcher_(std::make_unique<YVWindowCloseWatcher>(*this))
{
    window_->installEventFilter(closeWatcher_.get());
}

YVWidgetDocument::~YVWidgetDocument()
{
    window_->removeEventFilter(closeWatcher_.get());
}

void YVWidgetDocument::showWindow()
{
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void YVWidgetDocument::closeWindow()
{
    // Without this the document's own close() would come back as a close by the user.
    window_->removeEventFilter(closeWatcher_.get());
    window_->close();
    window_->installEventFilter(closeWatcher_.get());
}
