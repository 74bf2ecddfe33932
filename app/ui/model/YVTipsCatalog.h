#pragma once

#include <string>

// The tip alerts as data: the texts (already looked up) and buttons of each sheet and application-modal
// alert, so the view only lays them out.
struct YVTipSpec
{
    std::string messageText;
    std::string firstButton;
    // Empty: one button.
    std::string secondButton;
    std::string informativeText;
    bool bringsToFront = false;
    // The second button destroys something: never pressed by Escape (YVAlert::secondIsDestructive).
    bool secondIsDestructive = false;
};

class YVTipsCatalog
{
public:
    // Sheets over a caller's window: product name, "ok btn title", the given informative key and second button.
    static YVTipSpec sheet(const std::string& informativeKey, const std::string& secondButtonKey = {});

    // ---- Application-modal alerts that answer 1000 (first button) or 1001 (second)
    static YVTipSpec shareRootMissed();
    static YVTipSpec continueSetting();
    static YVTipSpec openPrivateSecuritySetting(const std::string& applicationName);
    static YVTipSpec fullDiskSetting();
    static YVTipSpec systemExtensionConfig();
    // With a database row (`hasRow`) or without one.
    static YVTipSpec conflict(bool hasRow);
    // The notice that an online-only file was copied out of the sync folder (one button).
    static YVTipSpec onlineFileCopyOut();

    // The product name the alerts show as their title.
    static std::string productName();
};
