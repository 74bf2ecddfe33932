#pragma once

#include <functional>
#include <string>

// Plain alerts of the sync code: a title, a message and one button. The windows install the real
// alerts; until then the default only logs what it would have shown. Callers post to the main queue.
class YVAlertManager
{
public:
    using Block = std::function<void()>;

    virtual ~YVAlertManager() = default;

    // The installed alerts, else the logging default.
    static YVAlertManager& shared();
    // Installs alerts (the windows, tests); nullptr returns to the default. Not owned.
    static void setShared(YVAlertManager* alerts);

    // Shows the alert; `andBlock` (may be empty) runs when the button closes it. Texts are keys of the
    // localised strings, the title excepted.
    virtual void showAlertWithTitle(const std::string& title, const std::string& andMessage,
                                    const std::string& andButtonTitle, Block andBlock) = 0;
    // Asks with two buttons; each block (may be empty) runs when its button closes the alert. NO when
    // the question is not shown (the default has no windows: it only logs, and no block runs).
    virtual bool showAlertWithTwoButtonWithTitle(const std::string& title, const std::string& andMsssage,
                                                 const std::string& andFirstButtonTitle,
                                                 const std::string& andSecondButtonTitle, Block andFirstblock,
                                                 Block andSecondBlock);
};
