#pragma once

// The notice manager's windows in the tray program: the update popup and the update window, each a model
// with its Qt view, kept here while open. Installed into the manager for the life of the program.

#include <functional>
#include <memory>

class YVMainMenuModel;
class YVNoticeModel;
class YVNoticePopupDocument;
class YVNoticePopupWindow;
class YVUpdaterDocument;
class YVUpdaterWindow;

class YVNoticeWindows
{
public:
    // `quit` ends the application; the status menu gets the forced-update state.
    YVNoticeWindows(YVMainMenuModel& menu, std::function<void()> quit);
    ~YVNoticeWindows();
    YVNoticeWindows(const YVNoticeWindows&) = delete;
    YVNoticeWindows& operator=(const YVNoticeWindows&) = delete;

    // The login's side: an open update popup holds login requests; a sign-in's popup continues the login
    // through its cancel-update action.
    bool isPopupOpen() const;
    void raisePopup();
    void showLoginPopup(const YVNoticeModel& notice, std::function<void()> cancelUpdate);

private:
    struct Open;
    std::unique_ptr<Open> open_;
};
