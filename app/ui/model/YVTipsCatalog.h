#pragma once

#include <string>

// The tip alerts as data: the texts (already looked up) and buttons of each sheet and application-modal
// alert, so the view only lays them out.
struct YVTipText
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
    static YVTipText sheet(const std::string& informativeKey, const std::string& secondButtonKey = {});

    // ---- Application-modal alerts that answer 1000 (first button) or 1001 (second)
    static YVTipText shareRootMissed();
    static YVTipText continueSetting();
    static YVTipText openPrivateSecuritySetting(const std::string& applicationName);
    static YVTipText fullDiskSetting();
    static YVTipText systemExtensionConfig();
    // With a database row (`hasRow`) or without one.
    static YVTipText conflict(bool hasRow);
    // The notice that an online-only file was copied out of the sync folder (one button).
    static YVTipText onlineFileCopyOut();

    // The product name the alerts show as their title.
    static std::string productName();
};
