#pragma once

class YVConflictView;

// The tip alerts that the sync code raises. The windows install the real alerts; until then the
// default only logs what it would have shown.
class YVTipsAlert
{
public:
    // Answers of the conflict alert: its first button (skip the file), its second (the newer side wins).
    // Any other answer means the alert ended without one (closed by a stop, or never shown).
    static constexpr int kConflictAnswerSkip = 1000;
    static constexpr int kConflictAnswerUseRecent = 1001;
    static constexpr int kConflictAnswerClosed = -1000;
    // The answer of a program without windows, where nobody can choose: no side is taken by comparing
    // clocks, both versions are kept; the server's takes the file's name and the local one stays beside it
    // as a conflict copy, which syncs as a file of its own.
    static constexpr int kConflictAnswerKeepBoth = 1002;
    // The answer of the guard-approval alert when the user asks to see how to turn the guard on.
    static constexpr int kSecuritySettingAnswerOpen = 1001;

    virtual ~YVTipsAlert() = default;

    // The installed alerts, else the logging default.
    static YVTipsAlert& shared();
    // Installs alerts (the windows, tests); nullptr returns to the default. Not owned.
    static void setShared(YVTipsAlert* alerts);

    // Tells, on the main thread, that an online-only file was copied out of the sync folder. Returns at once.
    virtual void showOnlineFileCopyOutAlert() = 0;

    // Tells, on the main thread, that the guard was not approved and how to turn it on. Answers the
    // button pressed; the default logs and answers 0 (nothing to open).
    virtual int showOpenPrivateSecuritySettingAlert();

    // Asks, modally on the main thread, how to settle a conflict of a file that has a database row; the view
    // is shown beside the message. Answers the button pressed, or another value when the alert was ended
    // (YVAppDelegate::abortModal) without an answer. The default logs the conflict and ends at once without
    // an answer, so a run without windows never blocks and both copies stay as they are.
    virtual int showConflictAlertWithAccessoryView(YVConflictView& view);
    // The same for a file whose database row is missing.
    virtual int showConflictAlertWithAccessoryView2(YVConflictView& view);
};
