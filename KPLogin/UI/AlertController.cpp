/*
 * Shows an application-modal alert with one or two buttons and an optional check box. alert()
 * fills in the texts, registers the controller as the shared instance and queues show(), which in
 * turn queues runModal(), so the caller can still attach options after alert() returns. The ways
 * to confirm or cancel all end in closeWithHandler, which ends the modal loop, clears the shared
 * instance and runs the chosen handler in a later event. Shared pointers held along this way keep
 * the controller alive until then.
 */
#include "KPLogin/UI/AlertController.h"

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/UI/FlatButton.h"
#include "KPLogin/UI/KPQtConvert.h"
#include "platform/core/NotificationCenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kpui {

namespace {

constexpr int kAlertWidth = 360;
constexpr int kAlertLevelFlags = Qt::WindowStaysOnTopHint;

// The one alert on screen.
std::shared_ptr<AlertController>& sharedInstance()
{
    static std::shared_ptr<AlertController> instance;
    return instance;
}

// The login window on screen, none when the manager has no window controller.
QWidget* loginWindow()
{
    const auto controller = KPLoginManager::shared().loginWindowController();
    if (!controller)
        return nullptr;
    // The cast gives null when the surface is no widget. A hidden window counts as none too, and
    // runModal then leaves the alert's position alone.
    auto* widget = dynamic_cast<QWidget*>(&controller->surface());
    return widget && widget->isVisible() ? widget : nullptr;
}

} // namespace

std::shared_ptr<AlertController> AlertController::make()
{
    // The controller must be owned by a shared_ptr, because alert(), show() and the closing path
    // call shared_from_this().
    return std::make_shared<AlertController>(Key{});
}

std::shared_ptr<AlertController> AlertController::instance()
{
    return sharedInstance();
}

std::shared_ptr<AlertController> AlertController::sharedOrNew()
{
    if (auto shown = sharedInstance())
        return shown;
    // A new controller is not registered here but in alert(), so two calls before that give two
    // different controllers.
    return make();
}

AlertController::AlertController(Key) : normalAlertWindow_(std::make_unique<OADragableWindow>())
{
    ok_ = std::make_shared<OK>(OK{nullptr, localizedString("btn_ok")});
    layOut();
}

AlertController::~AlertController()
{
    // Clears the back pointer before the window is destroyed, so its teardown does not find a
    // controller that is itself going away.
    normalAlertWindow_->owner = nullptr;
}

void AlertController::layOut()
{
    OADragableWindow& window = *normalAlertWindow_;
    window.owner = this;
    window.setWindowMinButton(false, false, true);
    window.setWindowFlag(Qt::WindowStaysOnTopHint, kAlertLevelFlags != 0);
    window.setWindowModality(Qt::ApplicationModal);
    window.setAutoFillBackground(true);
    QPalette background = window.palette();
    background.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
    window.setPalette(background);
    window.setFixedWidth(kAlertWidth);

    // The labels, the check box and the buttons are children of the window, which deletes them
    // with itself.
    iconImageView_ = new QLabel(&window);
    iconImageView_->setAlignment(Qt::AlignCenter);
    windowTitleTextField_ = new QLabel(&window);
    windowTitleTextField_->setAlignment(Qt::AlignCenter);
    windowTitleTextField_->setWordWrap(true);
    QFont titleFont = windowTitleTextField_->font();
    titleFont.setPointSize(13);
    titleFont.setWeight(QFont::DemiBold);
    windowTitleTextField_->setFont(titleFont);
    messageTextField_ = new QLabel(&window);
    messageTextField_->setAlignment(Qt::AlignCenter);
    messageTextField_->setWordWrap(true);
    checkBox_ = new QCheckBox(&window);
    confirmButton_ = new FlatButton(&window);
    okButton_ = new FlatButton(&window);
    cancelButton_ = new FlatButton(&window);
    confirmButton_->setFlatButtonStyle(KPStyle::ok());
    okButton_->setFlatButtonStyle(KPStyle::ok());
    cancelButton_->setFlatButtonStyle(KPStyle::cancel());
    for (FlatButton* button : {confirmButton_, okButton_, cancelButton_})
        button->setFixedHeight(32);

    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 28, 24, 20);
    column->setSpacing(12);
    column->addWidget(iconImageView_);
    column->addWidget(windowTitleTextField_);
    column->addWidget(messageTextField_);
    column->addWidget(checkBox_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // Both button sets share one row; show() hides either the single confirm button or the cancel
    // and OK pair.
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    buttons->addWidget(confirmButton_);
    column->addLayout(buttons);

    // With the window as context object the connections end with it, so the captured pointer is
    // not used after the window is gone.
    QObject::connect(confirmButton_, &FlatButton::clicked, &window, [this] { confirmButtonPressed(); });
    QObject::connect(okButton_, &FlatButton::clicked, &window, [this] { okButtonPressed(); });
    QObject::connect(cancelButton_, &FlatButton::clicked, &window, [this] { cancleButtonPressed(); });
    QObject::connect(checkBox_, &QCheckBox::stateChanged, &window, [this] { checkStateChange(); });
}

std::shared_ptr<AlertController::OK> AlertController::alert(const std::string& title,
                                                            const std::optional<std::string>& message,
                                                            const std::optional<std::string>& confirmTitle)
{
    windowTitleTextField_->setText(qs(title));
    title_ = title;
    messageTextField_->setText(qs(message.value_or(std::string())));
    iconImageView_->setPixmap(QIcon(QStringLiteral(":/kplogin/Alert_popup_icon.svg")).pixmap(44, 44));
    iconImageView_->show();
    // From here until closing the shared instance owns the controller, so the caller need not keep
    // it.
    sharedInstance() = shared_from_this();
    std::weak_ptr<AlertController> weakSelf = shared_from_this();
    // Waiting for the event loop gives the caller time to set the handler in the returned OK and
    // to attach a cancel button or check box. The weak pointer keeps the queued call from
    // prolonging the controller's life.
    QTimer::singleShot(0, normalAlertWindow_.get(), [weakSelf, confirmTitle] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        platform::NotificationCenter::defaultCenter().post(alertAppear);
        self->show();
        // Must follow show(), which sets this button to the OK title and would overwrite the given
        // one. The OK button of the pair keeps the title from ok_.
        if (confirmTitle)
            self->confirmButton_->setText(qs(*confirmTitle));
    });
    return ok_;
}

void AlertController::attachCancel(Cancel cancel)
{
    // Takes effect when show() runs; a cancel option attached later adds no button to an alert
    // already on screen.
    cancel_ = std::move(cancel);
}

void AlertController::attachCheck(Check check)
{
    check_ = std::move(check);
}

// An empty title shows nothing; otherwise the buttons and the check box follow the attached options and the
// window runs modally after the current event.
void AlertController::show()
{
    if (title_.empty())
        return;
    // A cancel option that is attached but not visible still gives the one-button form, though its
    // handler runs when the alert is cancelled.
    const bool pair = cancel_ && cancel_->visible;
    confirmButton_->setHidden(pair);
    okButton_->setHidden(!pair);
    cancelButton_->setHidden(!pair);
    confirmButton_->setText(qs(ok_->title));
    if (pair) {
        okButton_->setText(qs(ok_->title));
        cancelButton_->setText(qs(cancel_->title));
    }
    checkBox_->setHidden(!check_);
    if (check_)
        checkBox_->setText(qs(check_->title));
    std::weak_ptr<AlertController> weakSelf = shared_from_this();
    // Queued because exec() blocks: the call from alert() must first return from show() to set its
    // confirm title.
    QTimer::singleShot(0, normalAlertWindow_.get(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->runModal();
    });
}

void AlertController::runModal()
{
    OADragableWindow& window = *normalAlertWindow_;
    // Fits the window to its current texts first, since the centring uses the resulting size: at a
    // width of 360 the left edge lies 180 left of the login window's centre.
    window.adjustSize();
    if (QWidget* login = loginWindow()) {
        const QRect frame = login->frameGeometry();
        window.move(frame.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    // A further alert() on a controller already on screen gets here while exec() is still running.
    // The window shows the new texts and is raised, without a second loop nested in the first.
    if (running_) {
        window.raise();
        return;
    }
    running_ = true;
    // Keeps the controller while its loop runs, even when the shared instance is cleared inside it.
    const auto keep = shared_from_this();
    // Blocks until closeWithHandler calls done(), while events are still delivered.
    window.exec();
    running_ = false;
}

void AlertController::closeWithHandler(std::function<void()> handler)
{
    // The controller and its window outlive the click that closes them, until the handler has run.
    auto keep = shared_from_this();
    platform::NotificationCenter::defaultCenter().post(alertDisappear);
    normalAlertWindow_->done(0);
    normalAlertWindow_->hide();
    // Cleared before the handler runs, so a handler that asks sharedOrNew() for another alert gets
    // a new controller and not the one being closed.
    sharedInstance().reset();
    // The application is the context, not the window, so the handler still runs in a later event
    // if the window is gone; the captured pointer holds the controller until then.
    QTimer::singleShot(0, qApp, [keep = std::move(keep), handler = std::move(handler)] {
        if (handler)
            handler();
    });
}

void AlertController::confirmButtonPressed()
{
    // The handler is read at the click, so one set in the OK after alert() returned is used.
    closeWithHandler(ok_->okHandler);
}

void AlertController::okButtonPressed()
{
    closeWithHandler(ok_->okHandler);
}

void AlertController::onEnterOption()
{
    closeWithHandler(ok_->okHandler);
}

void AlertController::cancleButtonPressed()
{
    // Without a cancel option the alert still closes and posts its notification, but no handler
    // runs.
    closeWithHandler(cancel_ ? cancel_->cancelHandler : nullptr);
}

void AlertController::cancel()
{
    cancleButtonPressed();
}

bool AlertController::onWindowClose()
{
    // Closing the window counts as cancelling, so the cancel handler runs here too.
    cancleButtonPressed();
    return true;
}

void AlertController::onCancelOption()
{
    cancleButtonPressed();
}

void AlertController::checkStateChange()
{
    // Called on each change of state, not once at closing; a partly checked box counts as checked.
    if (check_ && check_->checkHandler)
        check_->checkHandler(checkBox_->checkState() != Qt::Unchecked);
}

} // namespace kpui
