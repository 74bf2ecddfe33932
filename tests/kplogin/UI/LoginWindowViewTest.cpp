// The login window and its alert offscreen: every screen state rendered to a PNG, the country list opened
// from a phone input, and the alert's reuse, closing and modality.

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/UI/AlertController.h"
#include "KPLogin/UI/CursorMoveTableView.h"
#include "KPLogin/UI/FlatButton.h"
#include "KPLogin/UI/LoginTextFieldCell.h"
#include "KPLogin/UI/LoginView.h"
#include "KPLogin/UI/LoginWindowController.h"
#include "KPLogin/UI/LoginWindowFactory.h"
#include "platform/core/NotificationCenter.h"
#include "tests/ui/widgets/QtTestApplication.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using UI = LoginViewModel::UI;
using UIStatus = LoginViewModel::UIStatus;

using yvuitest::processEventsUntil;

// Creates the folder first, because QPixmap::save() does not. A failed ASSERT leaves only this
// helper: the calling test goes on, already marked as failed.
void saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(YV_SCREENSHOT_DIR));
    const QString path = QStringLiteral(YV_SCREENSHOT_DIR "/%1.png").arg(name);
    ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
}

KPLoginManager::Config windowConfig(TargetType type, Language language = Language::english)
{
    KPLoginManager::Config config;
    config.targetType = type;
    config.authUrl = "https://auth.kaltopemra.example";
    config.quivenUrl = "https://admin.kaltopemra.example";
    config.forgetIdAccessUrl = "https://access.kaltopemra.example";
    config.language = language;
    return config;
}

// Works on two layers: the Qt window with its widgets, and the framework controller that holds the
// view model and is given that window. Tests push a state into the model and read the widgets, or
// use the widgets and read the model.
class LoginWindowView : public ::testing::Test
{
protected:
    LoginWindowView()
    {
        KPLoginManager::shared().setUp(windowConfig(TargetType::kaltoPemra));
        // The manager is shared, so a factory set by earlier code would otherwise still be in
        // place here.
        KPLoginManager::shared().setWindowControllerFactory(nullptr);
    }
    // The alert is a shared instance, and one left open by a failed test would turn up in the
    // next. Pressing its button closes it, and the pump, which has a limit, gives it the events it
    // needs to go away.
    ~LoginWindowView() override
    {
        if (const auto alert = kpui::AlertController::instance())
            alert->confirmButtonPressed();
        processEventsUntil([] { return !kpui::AlertController::instance(); }, 1000);
    }

    // The Qt window under the framework's window controller, its view model loaded.
    void open(TargetType type)
    {
        KPLoginManager::shared().setUp(windowConfig(type));
        window_ = kpui::LoginWindowController::make(nullptr, nullptr, nullptr);
        controller_ = std::make_shared<LoginWindowController>(window_);
        // The result is dropped on purpose: the call is there so that the view model exists before
        // the window is shown.
        controller_->loginViewModel();
        window_->show();
        QApplication::processEvents();
    }

    LoginViewModel& model() { return controller_->loginViewModel(); }
    kpui::LoginView& form() { return window_->loginView(); }

    // Both pointers are empty until open() has run, so model() and form() may be used only after
    // it. The zoomed-frame, alert and script tests do without them.
    std::shared_ptr<kpui::LoginWindowController> window_;
    std::shared_ptr<LoginWindowController> controller_;
};

TEST_F(LoginWindowView, InputScreenEmptyAndWithAnError)
{
    open(TargetType::kaltoPemra);
    // The height is fixed at 680, while the width may go from 410 to 650.
    EXPECT_EQ(window_->minimumSize(), QSize(410, 680));
    EXPECT_EQ(window_->maximumSize(), QSize(650, 680));
    controller_->displayEmailOrPhoneNoView(Account::email(""), std::nullopt);
    // Part of the rendering, the focus above all, comes through the event loop, so the widgets are
    // read only after it has run.
    QApplication::processEvents();
    EXPECT_FALSE(form().loginCheckView->isHidden());
    EXPECT_FALSE(form().loginBtn->isEnabled()) << "an empty input cannot log in";
    EXPECT_FALSE(form().kaltoTermsView->isHidden()) << "the Kalto flavour shows its terms";
    EXPECT_TRUE(form().emailTextField->hasFocus()) << "the input takes the focus after the rendering";
    saveScreenshot(*window_, "login_input_empty");

    // Typing goes from the field to the model, and the login button comes on with it. The failure
    // accepted further down goes the other way, from the model to the error label.
    QTest::keyClicks(form().emailTextField, "user@corp");
    EXPECT_EQ(model().inputTextFieldStringVar.value(), "user@corp");
    EXPECT_TRUE(form().loginBtn->isEnabled());
    QTest::keyClicks(form().emailTextField, " x");
    EXPECT_EQ(form().emailTextField->text(), "user@corpx") << "a typed space is dropped";
    model().uiStatusVar.accept(
        UI::inputEmail(UIStatus::failed(LoginViewModelInnerError::custom("This address is not known."))));
    QApplication::processEvents();
    EXPECT_FALSE(form().errorInfoView->isHidden());
    EXPECT_EQ(form().errorInfoLabel->text(), "This address is not known.");
    saveScreenshot(*window_, "login_input_error");

    // One click has three effects: the text goes, the clear button hides itself, and login is off
    // again as for any empty input.
    QTest::mouseClick(form().emailTextfieldClearBtn, Qt::LeftButton);
    EXPECT_EQ(form().emailTextField->text(), "");
    EXPECT_TRUE(form().emailTextfieldClearBtn->isHidden());
    EXPECT_FALSE(form().loginBtn->isEnabled());
}

TEST_F(LoginWindowView, PhoneInputWithTheCountryListOpen)
{
    open(TargetType::kaltoPemra);
    controller_->displayEmailOrPhoneNoView(Account::phone({"010-1234-5678", "+82"}), std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(form().countryCodeView->isHidden()) << "a phone number shows its country";
    EXPECT_FALSE(form().countryCodeLabel->text().isEmpty());
    QTest::mouseClick(form().showCountryCodeListBtn, Qt::LeftButton);
    EXPECT_FALSE(form().countryCodeContainerView->isHidden());
    // Read from the model and not written as a number, so the test does not depend on where the
    // country stands in the list.
    const int chosen = model().countryCodeSelectedIndexVar.value();
    // Opening the list hands the chosen index to startRow, from which the first Down key then
    // starts.
    EXPECT_EQ(form().countryCodeTableView->cursor.startRow, chosen);
    saveScreenshot(*window_, "login_phone_country_list");

    // Down moves to the row after the chosen country, and Return stores that row in the model and
    // closes the list. The result chosen + 1 needs a country that is not the last one.
    QTest::keyClick(form().countryCodeTableView, Qt::Key_Down);
    QTest::keyClick(form().countryCodeTableView, Qt::Key_Return);
    EXPECT_EQ(model().countryCodeSelectedIndexVar.value(), chosen + 1);
    EXPECT_TRUE(form().countryCodeContainerView->isHidden());
}

TEST_F(LoginWindowView, LoadingAndSingleSignOnStates)
{
    open(TargetType::calveropemra);
    window_->configAccount(Account::email("user@corp.example"));
    // While the account loads, the web view is shown in place of the input screen, and switching
    // to another account is turned off.
    model().uiStatusVar.accept(UI::loadingAccount(LoginViewModel::LoginType::email));
    QApplication::processEvents();
    EXPECT_FALSE(form().webView->isHidden());
    EXPECT_TRUE(form().loginCheckView->isHidden());
    EXPECT_FALSE(form().otherAccountBtn->isEnabled());
    saveScreenshot(*window_, "login_loading");

    // Single sign-on shows its own view and turns off the form's buttons. Going back to the
    // account state must undo this, or the user could not log in any other way.
    model().uiStatusVar.accept(UI::simple(UI::Case::ssoLoading));
    QApplication::processEvents();
    EXPECT_FALSE(form().ssoView->isHidden());
    EXPECT_FALSE(form().kaltoLoginBtn->isEnabled());
    EXPECT_FALSE(form().calveroLoginBtn->isEnabled());
    EXPECT_FALSE(form().forgetIdButton->isEnabled());
    saveScreenshot(*window_, "login_sso");
    model().uiStatusVar.accept(UI::simple(UI::Case::account));
    QApplication::processEvents();
    EXPECT_TRUE(form().ssoView->isHidden());
    EXPECT_TRUE(form().kaltoLoginBtn->isEnabled()) << "back after single sign-on";
}

// A window kept zoomed comes back at its smallest size, not zoomed, and with no place of its own: the program
// opens it where its windows open.
TEST_F(LoginWindowView, ZoomedFrameComesBackAtTheSmallestSizeWithoutAPlace)
{
    // The process id keeps test programs that run at the same time from sharing a file. The
    // remove() below clears what an earlier process with the same id may have left behind.
    const QString file =
        QDir::temp().filePath(QStringLiteral("kplogin-window-%1.ini").arg(QCoreApplication::applicationPid()));
    QFile::remove(file);
    {
        // The block ends the life of this QSettings, whose destructor writes pending changes,
        // before a second one is opened on the same file.
        QSettings settings(file, QSettings::IniFormat);
        QWidget zoomed;
        zoomed.showMaximized();
        QApplication::processEvents();
        // Stored under the window's own key, so make() finds it as a frame kept from an earlier
        // run.
        settings.setValue(kpui::LoginWindowController::kFrameAutosaveName, zoomed.saveGeometry());
    }
    QSettings settings(file, QSettings::IniFormat);
    const auto window = kpui::LoginWindowController::make(nullptr, nullptr, &settings);
    EXPECT_EQ(window->size(), QSize(410, 680));
    EXPECT_FALSE(window->isMaximized());
    // Qt sets WA_Moved once a widget has been given a position, so its absence means that the
    // window was restored without one.
    EXPECT_FALSE(window->testAttribute(Qt::WA_Moved));
    QFile::remove(file);
}

// Shows the alert once for each way of closing it, without any login window. The checks run from
// timers, because a modal loop holds up the code that started it but still lets timers fire.
TEST_F(LoginWindowView, AlertIsReusedClosedOnceAndRunsModally)
{
    int disappeared = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kpui::AlertController::alertDisappear, [&](const platform::Notification&) { ++disappeared; });
    using Close = std::function<void(kpui::AlertController&)>;
    const std::pair<const char*, Close> closings[] = {
        {"close button", [](kpui::AlertController& alert) { alert.window().closeButton().click(); }},
        {"Ctrl+W",
         [](kpui::AlertController& alert) { QTest::keyClick(&alert.window(), Qt::Key_W, Qt::ControlModifier); }},
        {"the button", [](kpui::AlertController& alert) { alert.confirmButton().click(); }},
    };
    bool first = true;
    for (const auto& closing : closings) {
        const char* const name = closing.first;
        const Close& close = closing.second;
        SCOPED_TRACE(name);
        // The observer stays registered across all the passes, so the count starts again for each
        // way of closing.
        disappeared = 0;
        const auto alert = kpui::AlertController::sharedOrNew();
        auto ok = alert->alert("Session ended");
        int handled = 0;
        ok->okHandler = [&] { ++handled; };
        bool reused = false;
        bool modal = false;
        bool checked = false;
        // The outer timer looks at the shown alert and asks for a second one. The inner timer
        // closes it in a later turn of the loop, after the new text has been set.
        QTimer::singleShot(20, [&, first, close = close] {
            const auto shown = kpui::AlertController::instance();
            modal = QApplication::activeModalWidget() == &shown->window();
            // A second request while it shows reuses the same alert.
            const auto again = kpui::AlertController::sharedOrNew();
            reused = again == shown;
            again->alert("Session ended again");
            // One picture is enough, as the passes differ only in how the alert is closed.
            if (first)
                saveScreenshot(shown->window(), "login_alert");
            QTimer::singleShot(20, [&, close] {
                close(*kpui::AlertController::instance());
                checked = true;
            });
        });
        // checked shows that the closing action has run, and the empty instance shows that the
        // alert has given up its shared place, so the next pass starts with a new one.
        ASSERT_TRUE(processEventsUntil([&] { return checked && !kpui::AlertController::instance(); }));
        EXPECT_TRUE(modal) << "runs modally without a login window";
        EXPECT_TRUE(reused);
        // The alert held here can still be read after the shared instance is gone. It carries the
        // second title, so the repeated request replaced the text of the first.
        EXPECT_EQ(alert->windowTitleTextField().text(), "Session ended again");
        EXPECT_TRUE(alert->messageTextField().text().isEmpty());
        EXPECT_TRUE(alert->checkBox().isHidden());
        EXPECT_EQ(alert->confirmButton().text().toStdString(), localizedString("btn_ok"));
        // The handler may run after the alert has gone, so the button's pass waits for it. For the
        // other two the condition is true from the start.
        processEventsUntil([&] { return handled > 0 || std::string(name) != "the button"; }, 500);
        EXPECT_EQ(disappeared, 1);
        EXPECT_EQ(handled, std::string(name) == "the button" ? 1 : 0) << "OK's handler only for the button";
        EXPECT_FALSE(alert->window().isVisible());
        first = false;
    }
}

TEST_F(LoginWindowView, ScriptConfirmIsTrueOnlyForOk)
{
    struct Row
    {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool expected;
    };
    // OK is taken as the first button of the box, while Cancel is found by its role, wherever it
    // stands. Dismissing the box with reject() has to count as a no as well.
    const Row rows[] = {
        {"OK", [](QMessageBox& box) { box.buttons().at(0)->click(); }, true},
        {"Cancel",
         [](QMessageBox& box) {
             for (QAbstractButton* button : box.buttons())
                 if (box.buttonRole(button) == QMessageBox::RejectRole)
                     button->click();
         },
         false},
        {"closed", [](QMessageBox& box) { box.reject(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // runJavaScriptConfirm() returns only once the box has been answered, so the answer is
        // queued beforehand. By the time the timer fires, the box is the active modal widget.
        QTimer::singleShot(20, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                row.answer(*box);
        });
        EXPECT_EQ(kpui::LoginWindowFactory::runJavaScriptConfirm("Leave this page?"), row.expected);
    }
}

} // namespace
