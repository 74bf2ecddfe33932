/*
 * The surface keeps what it is told in public fields, and its getters answer from those same
 * fields, so a test both reads results and presets answers there. Click streams are handed out by
 * reference, so the test and the controller work on the same stream objects. Nothing here locks,
 * so calls and reads must not run at once on different threads.
 */
#pragma once

// What the login window would show, recorded: the window controller drives this surface in tests, and its
// web view is the browser stand-in.

#include "KPLogin/Controller/LoginWindowSurface.h"
#include "tests/support/LoginPageDriver.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yvtest {

class RecordingCheckBox final : public LoginCheckBox
{
public:
    void setTitle(const std::string& text) override { title = text; }
    void setHidden(bool value) override { hidden = value; }
    // Neither setter touches checked, so the answer stays 0 until a test changes the field.
    int state() const override { return checked; }
    ClickStream& clicks() override { return clicks_; }

    std::string title;
    bool hidden = false;
    int checked = 0;
    ClickStream clicks_;
};

class RecordingSurface final : public LoginWindowSurface
{
public:
    explicit RecordingSurface(std::shared_ptr<LoginPageDriver> driver) : driver_(std::move(driver)) {}

    void show() override
    {
        visible = true;
        // Counts calls, not changes: showing twice gives 2, while setVisible(true) changes visible
        // and leaves shows alone.
        ++shows;
    }
    bool isVisible() const override { return visible; }
    void setVisible(bool value) override { visible = value; }
    void raise() override {}
    void close() override
    {
        visible = false;
        ++closes;
    }
    void render(const LoginViewModel::UI& state) override { states.push_back(state); }
    void configAccount(const Account&) override {}
    void displayEmailUI(const std::optional<std::string>& email, const LoginViewModel::UIStatus& status) override
    {
        // A missing email is stored as "", so it looks the same here as an empty one.
        emailScreens.emplace_back(email.value_or(""), status);
    }
    void updateLoginView(const LoginViewModel::UIStatus& status) override { phoneScreens.push_back(status); }
    void showLoginButtonLoading() override { ++spinners; }
    void setEmailText(const std::string& text) override { emailText = text; }
    // Changes only when a test sets the field; showLoginButtonLoading counts a spinner but does
    // not disable the button.
    bool isLoginButtonEnabled() const override { return loginEnabled; }
    void showAlert(const std::string& title, const std::string&, const std::string&) override
    {
        // Only the title is kept, so alerts that differ just in their other texts record the same
        // entry.
        alerts.push_back(title);
    }
    ClickStream& kaltoLoginTap() override { return kalto; }
    ClickStream& calveroLoginTap() override { return calvero; }
    ClickStream& otherAccountTap() override { return otherAccount; }
    ClickStream& loginTap() override { return login; }
    std::shared_ptr<LoginWebView> webView() override { return driver_; }
    std::shared_ptr<LoginCheckBox> autoLoginCheckBox() override { return checkBox; }

    LoginViewModel::UI::Case lastState() const
    {
        // Before the first render this answers account, because back() on an empty vector is
        // undefined; check states.empty() to tell that from a rendered account state.
        return states.empty() ? LoginViewModel::UI::Case::account : states.back().kind;
    }

    bool visible = false;
    int shows = 0;
    int closes = 0;
    int spinners = 0;
    bool loginEnabled = true;
    std::string emailText;
    std::vector<LoginViewModel::UI> states;
    std::vector<std::pair<std::string, LoginViewModel::UIStatus>> emailScreens;
    std::vector<LoginViewModel::UIStatus> phoneScreens;
    std::vector<std::string> alerts;
    ClickStream kalto, calvero, otherAccount, login;
    std::shared_ptr<RecordingCheckBox> checkBox = std::make_shared<RecordingCheckBox>();

private:
    std::shared_ptr<LoginPageDriver> driver_;
};

} // namespace yvtest
