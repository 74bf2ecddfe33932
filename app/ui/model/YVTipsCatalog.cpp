/*
 * Builds each alert's record from YVUIText lookups, with every alert going through tip. The
 * buttons are handed to tip as keys that it looks up itself, while the message and the informative
 * text must arrive as finished text. None of the builders sets secondIsDestructive, which keeps
 * its default of false.
 */
#include "app/ui/model/YVTipsCatalog.h"

#include "app/foundation/YVDevice.h"
#include "app/ui/model/YVUIText.h"

namespace {

YVTipText tip(const std::string& message, const std::string& first, const std::string& second,
              const std::string& informative, bool front)
{
    // An empty second key is passed on as empty text and not looked up, since a looked-up text
    // could turn a one-button alert into one with two.
    return YVTipText{message, YVUIText::text(first), second.empty() ? std::string() : YVUIText::text(second),
                     informative, front};
}

} // namespace

std::string YVTipsCatalog::productName()
{
    return YVDevice::sharedDevice().localizedProductName();
}

YVTipText YVTipsCatalog::sheet(const std::string& informativeKey, const std::string& secondButtonKey)
{
    return tip(productName(), "ok btn title", secondButtonKey, YVUIText::text(informativeKey), false);
}

YVTipText YVTipsCatalog::shareRootMissed()
{
    return tip(YVUIText::text("no shared folder title"), "ok btn title", {}, YVUIText::text("no shared folder content"),
               true);
}

YVTipText YVTipsCatalog::continueSetting()
{
    return tip(YVUIText::text("wether or not sync set"), "yes title btn", "no title btn", {}, false);
}

YVTipText YVTipsCatalog::openPrivateSecuritySetting(const std::string& applicationName)
{
    // The first button reads "Later" and the second "Open settings", so the wish to open them is
    // answer 1001; fullDiskSetting has the settings on its first button, 1000.
    return tip(YVUIText::text("load_system_extension_title"), "load_system_extension_button_ok",
               "load_system_extension_button_open", YVUIText::format("load_system_extension_message", applicationName),
               true);
}

YVTipText YVTipsCatalog::fullDiskSetting()
{
    // The message names the product twice, and this form of format puts its one argument in both
    // places.
    return tip(YVUIText::text("full disk alert title"), "full disk alert button confirm", "SYNC_alert_cancel",
               YVUIText::format("full disk alert message", productName()), true);
}

YVTipText YVTipsCatalog::systemExtensionConfig()
{
    return tip(YVUIText::text("Setting_Alert_01"), "IDS_SYNCING_GUIDE", "SYNC_alert_cancel", {}, true);
}

YVTipText YVTipsCatalog::conflict(bool hasRow)
{
    const char* message = hasRow ? "conflict view describe text" : "conflict view describe text-database is not exist";
    return tip(YVUIText::text(message), "jump the action", "cover all recently files", {}, false);
}

YVTipText YVTipsCatalog::onlineFileCopyOut()
{
    return tip(productName(), "OK", {}, YVUIText::text("Hybrid_Offline_OnlineCopy_Popup"), true);
}
