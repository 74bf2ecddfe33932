#pragma once

#include <functional>
#include <string>

// One queued alert: the bold line, the text under it, one or two buttons and a block per button.
struct YVAlert
{
    static constexpr const char* kKeySeparator = "_+-*/_";
    // Answers of a modal alert: its first and its second button. Anything else ended it without one.
    static constexpr int kFirstButton = 1000;
    static constexpr int kSecondButton = 1001;

    std::string title;
    std::string message;
    std::string buttonTitle1;
    // Empty: one button.
    std::string buttonTitle2;
    // The second button destroys something (deletes on the drive): it looks so, is never the default, and the
    // Escape key does not press it.
    bool secondIsDestructive = false;
    std::function<void()> block1;
    std::function<void()> block2;
    // A box under the text to tick ("do not ask again"); empty: none. The presenter hands its state to
    // `checkBoxBlock` when a button ended the alert, before the button's block runs.
    std::string checkBoxTitle;
    std::function<void(bool ticked)> checkBoxBlock;
    // Runs when the alert ended without a button (the engine's stop) or was dropped as a duplicate.
    std::function<void()> abortBlock;

    // The de-duplication key: an alert with the same title and message as a queued one is not queued.
    std::string msgKey() const { return title + kKeySeparator + message; }
    bool hasSecondButton() const { return !buttonTitle2.empty(); }
};
