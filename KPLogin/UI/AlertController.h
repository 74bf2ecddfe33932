#pragma once

#include "KPLogin/UI/OADragableWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;

namespace kpui {

class FlatButton;

// The login framework's message box: a frameless, draggable, application-modal window with an icon, a title,
// an optional message and one confirm button (or OK and Cancel, and a check box, when those options are
// attached), centred on the login window. At most one shows at a time: while it shows it is the shared
// instance and a further request reuses it. Main (GUI) thread only.
class AlertController final : public OADragableWindowDelegate, public std::enable_shared_from_this<AlertController>
{
public:
    static constexpr const char* alertAppear = "alertAppear";
    static constexpr const char* alertDisappear = "alertDisappear";

    struct OK
    {
        std::function<void()> okHandler;
        std::string title;
    };
    struct Cancel
    {
        std::function<void()> cancelHandler;
        std::string title;
        bool visible = true;
    };
    struct Check
    {
        std::function<void(bool)> checkHandler;
        std::string title;
    };

    static std::shared_ptr<AlertController> make();
    // The alert being shown, none otherwise.
    static std::shared_ptr<AlertController> instance();
    // The shown alert, or a new one: what every caller of the framework asks.
    static std::shared_ptr<AlertController> sharedOrNew();

    ~AlertController() override;

    // Shows the alert after the current event; the window then runs modally until it closes.
    std::shared_ptr<OK> alert(const std::string& title, const std::optional<std::string>& message = std::nullopt,
                              const std::optional<std::string>& confirmTitle = std::nullopt);
    void attachCancel(Cancel cancel);
    void attachCheck(Check check);

    // The window's controls.
    void confirmButtonPressed();
    void okButtonPressed();
    void cancleButtonPressed();
    void checkStateChange();
    void cancel();

    // OADragableWindowDelegate: the close button and Ctrl+W close the alert as Cancel does.
    bool onWindowClose() override;
    void onCancelOption() override;
    void onEnterOption() override;

    OADragableWindow& window() { return *normalAlertWindow_; }
    QLabel& windowTitleTextField() { return *windowTitleTextField_; }
    QLabel& messageTextField() { return *messageTextField_; }
    FlatButton& confirmButton() { return *confirmButton_; }
    FlatButton& okButton() { return *okButton_; }
    FlatButton& cancelButton() { return *cancelButton_; }
    QCheckBox& checkBox() { return *checkBox_; }

    struct Key
    {
        explicit Key() = default;
    };
    explicit AlertController(Key);

private:
    void layOut();
    void show();
    void runModal();
    void closeWithHandler(std::function<void()> handler);

    std::unique_ptr<OADragableWindow> normalAlertWindow_;
    QLabel* iconImageView_ = nullptr;
    QLabel* windowTitleTextField_ = nullptr;
    QLabel* messageTextField_ = nullptr;
    QCheckBox* checkBox_ = nullptr;
    FlatButton* confirmButton_ = nullptr;
    FlatButton* okButton_ = nullptr;
    FlatButton* cancelButton_ = nullptr;
    std::shared_ptr<OK> ok_;
    std::optional<Cancel> cancel_;
    std::optional<Check> check_;
    std::string title_;
    bool running_ = false;
};

} // namespace kpui
