/*
 * Runs the login window by turning clicks and typing into calls on a screen model and pushing the
 * resulting state into the view. Handlers change screenModel_ and then call refresh(); a value set
 * only on a widget that this state governs is overwritten by the next refresh. The view model
 * arrives later, through viewModelDidLoad, so code that uses it checks for null. The window's
 * frame is restored during construction and saved on moves, resizes and closing. Instances come
 * from make, whose deleter leaves the deletion to the event loop.
 */
#include "KPLogin/UI/LoginWindowController.h"

#include "KPLogin/API/AuthAPI.h"
#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "KPLogin/UI/AlertController.h"
#include "KPLogin/UI/CursorMoveTableView.h"
#include "KPLogin/UI/DisableSelectableTextView.h"
#include "KPLogin/UI/FlatButton.h"
#include "KPLogin/UI/KPQtConvert.h"
#include "KPLogin/UI/LoginOptionButtonCell.h"
#include "KPLogin/UI/LoginTextFieldCell.h"
#include "KPLogin/UI/LoginView.h"
#include "platform/process/UrlOpener.h"

#include <QCloseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace kpui {

namespace {


// Gives a default-built configuration while the manager has none, so callers need no check. It is
// static because a reference to it is returned.
const KPLoginManager::Config& configuration()
{
    static const KPLoginManager::Config unset;
    const auto& config = KPLoginManager::shared().config();
    return config ? *config : unset;
}

} // namespace

LoginWindowController::LoginWindowController(std::shared_ptr<LoginWebView> webView, QWidget* webWidget,
                                             QSettings* settings)
    : webView_(std::move(webView)), settings_(settings),
      screenModel_(
          [this] { return viewModel(); },
          {[](const std::string& title) { AlertController::sharedOrNew()->alert(title); }, [this] { focusInput(); }})
{
    // Minimum and maximum share one height, so the user can change only the width.
    setMinimumSize(kMinWidth, kHeight);
    setMaximumSize(kMaxWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    loginView_ = new LoginView(webWidget, this);
    column->addWidget(loginView_);
    // Needs the finished view, as do the two calls after it, which use its controls directly.
    checkBox_ = std::make_shared<LoginOptionCheckBox>(*loginView_->autoLoginCheckBox);
    customView();
    bindControls();
}

LoginWindowController::~LoginWindowController()
{
    // The subscriptions capture this window and call refresh(), so they are dropped while the
    // members they use still exist.
    disposeBag_.clear();
}

std::shared_ptr<LoginWindowController> LoginWindowController::make(std::shared_ptr<LoginWebView> webView,
                                                                   QWidget* webWidget, QSettings* settings)
{
    return std::shared_ptr<LoginWindowController>(new LoginWindowController(std::move(webView), webWidget, settings),
                                                  [](LoginWindowController* window) {
                                                      // The last reference may be released from within one
                                                      // of the window's own handlers. Hiding at once and
                                                      // deleting later lets that handler finish on a
                                                      // living object.
                                                      window->hide();
                                                      window->deleteLater();
                                                  });
}

// Title, frame, branding and the form's fixed texts.
void LoginWindowController::customView()
{
    const KPLoginManager::Config& config = configuration();
    const LoginBranding branding = loginBranding(config.targetType, config.language, config.customWindowTitle);
    setWindowTitle(branding.titleVisible ? qs(branding.title) : QString());
    setWindowFilePath(qs(branding.title));
    // This order matters, because setUpControls hides the terms and applyBranding then sets their
    // real visibility.
    loginView_->setUpControls(isPemra(config.targetType));
    loginView_->applyBranding(branding);
    placeFrame();
}

// A frame kept in the settings comes back; otherwise (and for a window kept zoomed) the window gets its smallest
// size and no place of its own: the program opens it where its windows open (centred on the screen).
void LoginWindowController::placeFrame()
{
    const QByteArray saved = settings_ ? settings_->value(kFrameAutosaveName).toByteArray() : QByteArray();
    // restoreGeometry returns false for data it cannot read, and a zoomed state can be detected
    // only after it has been restored. Both cases fall through to the default size.
    if (!saved.isEmpty() && restoreGeometry(saved) && !isMaximized() && !isFullScreen())
        return;
    // A rejected zoomed frame has already set these states, so they are removed before the resize.
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    resize(kMinWidth, kHeight);
    // The zoomed frame's corner is no place of the user's choosing.
    setAttribute(Qt::WA_Moved, false);
}

void LoginWindowController::saveFrame()
{
    // The visibility test keeps sizes set while the window is being built or hidden from replacing
    // the stored frame. Without settings nothing is kept.
    if (settings_ && isVisible())
        settings_->setValue(kFrameAutosaveName, saveGeometry());
}

void LoginWindowController::bindControls()
{
    LoginView& form = *loginView_;
    connect(form.emailTextfieldClearBtn, &FlatButton::clicked, this, [this] {
        screenModel_.changedInput(std::string());
        refresh();
    });
    // textEdited reports only the user's edits, so the setText that refresh may perform does not
    // call this handler again.
    connect(form.emailTextField, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The model may rewrite the text, and setText would then leave the caret at the end. The
        // position is read first and put back afterwards, limited to the new length: caret 5 in a
        // text cut to 3 characters becomes 3.
        const int caret = loginView_->emailTextField->cursorPosition();
        screenModel_.changedInput(text.toStdString());
        refresh();
        loginView_->emailTextField->setCursorPosition(
            std::min(caret, static_cast<int>(loginView_->emailTextField->text().size())));
    });
    connect(form.emailTextField, &QLineEdit::returnPressed, this, [this] { returnKey(); });
    connect(form.showCountryCodeListBtn, &FlatButton::clicked, this, [this] { openCountryList(); });
    connect(form.hideCountryCodeListBtn, &QPushButton::clicked, this, [this] { closeCountryList(); });
    connect(form.openBrowserButton, &FlatButton::clicked, this, [this] {
        // Without a view model or an address the click does nothing.
        if (LoginViewModel* model = viewModel(); model && model->ssoUrl)
            platform::UrlOpener::open(*model->ssoUrl);
    });
    connect(form.forgetIdButton, &FlatButton::clicked, this, [this] { openFindId(); });
    // This button and the next three only forward their clicks to tap members; the screen state is
    // not touched here.
    connect(form.loginBtn, &FlatButton::clicked, this, [this] { loginTap_.click(); });
    connect(form.kaltoLoginBtn, &FlatButton::clicked, this, [this] { kaltoLoginTap_.click(); });
    connect(form.calveroLoginBtn, &FlatButton::clicked, this, [this] { calveroLoginTap_.click(); });
    connect(form.otherAccountBtn, &QPushButton::clicked, this, [this] { otherAccountTap_.click(); });
    form.countryCodeTableView->doubleAction = [this] { chooseCountry(); };
}

void LoginWindowController::viewModelDidLoad(const std::shared_ptr<LoginViewModel>& viewModel)
{
    viewModel_ = viewModel;
    // Each new country name is written to the screen state and shown at once. The bag keeps the
    // subscription until the destructor clears it.
    disposeBag_.insert(viewModel->selectedCountryCodeName([this](const std::string& name) {
        screenModel_.screen.countryCodeLabel = name;
        refresh();
    }));
}

void LoginWindowController::refresh()
{
    loginView_->apply(screenModel_.screen);
}

void LoginWindowController::focusInput()
{
    QPointer<LoginWindowController> weakSelf = this;
    // A timer of zero waits until the current call has returned. The model can ask for focus
    // before the refresh that follows has made the field visible.
    QTimer::singleShot(0, this, [weakSelf] {
        if (!weakSelf)
            return;
        LoginTextFieldCell* input = weakSelf->loginView_->emailTextField;
        // A field that already has the focus keeps its caret where the user left it.
        if (input->hasFocus() || !input->isVisibleTo(weakSelf))
            return;
        input->setFocus(Qt::OtherFocusReason);
        input->setCursorPosition(static_cast<int>(input->text().size()));
    });
}

// Return in the input logs in while the login button is enabled; otherwise the field keeps the key.
void LoginWindowController::returnKey()
{
    const auto controller = KPLoginManager::shared().loginWindowController();
    // Return counts only when the manager's current controller has this very window as its
    // surface.
    if (controller && &controller->surface() == this)
        controller->insertNewline();
}

void LoginWindowController::openFindId()
{
    const auto request = AuthAPI(AuthAPI::Case::findId).asURLRequest();
    // The request is a variant; if it holds something other than a request, or the address is
    // empty, no browser opens.
    if (const auto* built = std::get_if<platform::HttpRequest>(&request); built && !built->url.empty())
        platform::UrlOpener::open(built->url);
}

void LoginWindowController::openCountryList()
{
    LoginViewModel* model = viewModel();
    // Without a view model the first row counts as chosen.
    const int chosen = model ? model->countryCodeSelectedIndexVar.value() : 0;
    const auto countries = CountryCodes::shared().countryCodeList(configuration().language);
    screenModel_.openCountryList();
    loginView_->reloadCountries(countries, configuration().language, chosen);
    // The refresh has to come before the scrolling and the focus, because it is what shows and
    // places the list.
    refresh();
    CountryCodeTableView& table = *loginView_->countryCodeTableView;
    kpScroll(table, chosen, ScrollPosition::top(0), ScrollPosition::top());
    // Focus moves only if the refresh really left the table showing.
    if (table.isVisibleTo(this))
        table.setFocus(Qt::OtherFocusReason);
    table.cursor.startRow = chosen;
}

void LoginWindowController::chooseCountry()
{
    CountryCodeTableView& table = *loginView_->countryCodeTableView;
    // The selection is read before reloadCountries, which clears the rows and the selection with
    // them.
    screenModel_.chooseCountry(table.selectedRow(), table.model()->rowCount());
    if (LoginViewModel* model = viewModel()) {
        const int chosen = model->countryCodeSelectedIndexVar.value();
        loginView_->reloadCountries(CountryCodes::shared().countryCodeList(configuration().language),
                                    configuration().language, chosen);
        kpScroll(table, chosen, ScrollPosition::top(0), ScrollPosition::top());
    }
    refresh();
}

void LoginWindowController::closeCountryList()
{
    screenModel_.closeCountryList();
    refresh();
}

void LoginWindowController::show()
{
    if (!placed_) {
        placed_ = true;
        kplog::info("*** LoginWindowController open ***");
    }
    // A window the user put away (Escape minimises it) comes back as it was.
    if (isMinimized())
        showNormal();
    else
        QWidget::show();
    QWidget::raise();
    activateWindow();
}

bool LoginWindowController::isVisible() const
{
    return QWidget::isVisible();
}

void LoginWindowController::setVisible(bool visible)
{
    QWidget::setVisible(visible);
}

void LoginWindowController::raise()
{
    QWidget::raise();
    activateWindow();
}

void LoginWindowController::close()
{
    // Saved before closing, because saveFrame ignores a window that is no longer visible.
    saveFrame();
    QWidget::close();
}

void LoginWindowController::render(const LoginViewModel::UI& state)
{
    screenModel_.render(state);
    refresh();
}

void LoginWindowController::configAccount(const Account& account)
{
    screenModel_.config(account);
    loginView_->kaltoTermsLabel->setupTermsLabel();
    refresh();
}

void LoginWindowController::displayEmailUI(const std::optional<std::string>& email,
                                           const LoginViewModel::UIStatus& status)
{
    screenModel_.displayEmailUI(email, status);
    refresh();
}

void LoginWindowController::updateLoginView(const LoginViewModel::UIStatus& status)
{
    screenModel_.updateLoginView(status);
    refresh();
}

void LoginWindowController::showLoginButtonLoading()
{
    screenModel_.showLoginButtonLoading();
    refresh();
}

void LoginWindowController::setEmailText(const std::string& text)
{
    // Writes the text directly into the state and not through changedInput, so the handling meant
    // for typed input does not run.
    screenModel_.screen.emailText = text;
    refresh();
}

bool LoginWindowController::isLoginButtonEnabled() const
{
    // Answers from the screen state and not from the widget, so the result is current even before
    // a refresh.
    return screenModel_.screen.loginBtnEnabled;
}

void LoginWindowController::showAlert(const std::string& title, const std::string& message, const std::string& button)
{
    // Empty strings stand for absent ones: with an empty message and button, the alert receives
    // only the title.
    AlertController::sharedOrNew()->alert(title, message.empty() ? std::nullopt : std::optional(message),
                                          button.empty() ? std::nullopt : std::optional(button));
}

std::shared_ptr<LoginCheckBox> LoginWindowController::autoLoginCheckBox()
{
    return checkBox_;
}

void LoginWindowController::closeEvent(QCloseEvent* event)
{
    // Closing from the window's frame comes through here without passing close(), so the frame is
    // saved here as well.
    saveFrame();
    QWidget::closeEvent(event);
}

void LoginWindowController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    saveFrame();
}

void LoginWindowController::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    saveFrame();
}

} // namespace kpui
