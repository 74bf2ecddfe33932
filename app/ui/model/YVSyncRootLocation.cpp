/*
 * Decides whether a folder picked in the chooser can become the sync root, and asks the user where
 * a choice is needed. The pick is first compared with the current path, then tested by volume and
 * kind of folder, then turned into a candidate path. The last stage compares the candidate with
 * the old root and has the move confirmed. The caller's syncPath is written only when the outcome
 * is Accepted, and each refusal asks for the chooser again. No folder is created here.
 */
#include "app/ui/model/YVSyncRootLocation.h"

#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVDiskHelper.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVAlert.h"
#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/model/YVSyncTreePaths.h"
#include "app/ui/model/YVTipsCatalog.h"
#include "app/ui/model/YVUIText.h"

#include <filesystem>

namespace {

// A refusal reopens the chooser at once, or after the alerts about the place's volume or kind.
constexpr auto kReopenAtOnce = std::chrono::milliseconds(0);
constexpr auto kReopenLater = std::chrono::milliseconds(500);

bool exists(const std::string& path)
{
    // The error-code form does not throw; a path that cannot be examined counts as missing.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

YVTipText refusal(const std::string& messageKey, const std::string& informativeKey)
{
    // An empty informative key is not looked up and leaves that text empty.
    return YVTipText{YVUIText::text(messageKey),
                     YVUIText::text("ok btn title"),
                     {},
                     informativeKey.empty() ? std::string() : YVUIText::text(informativeKey),
                     false};
}

// A candidate the check found missing is removed after a refusal only when it is an empty folder now:
// whatever the user keeps there stays.
void removeIfCreatedEmpty(const std::string& path)
{
    // A check that fails with an error gives false, so a folder that cannot be read is left in
    // place.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error) || !std::filesystem::is_empty(path, error))
        return;
    // remove also returns false when the path is already gone; without an error set, that is not
    // worth a warning.
    if (!std::filesystem::remove(path, error) && error)
        YVLogWarn(YVLogCategoryUserAction, "sync location: could not remove the empty folder: {}", error.message());
}

} // namespace

YVSyncRootLocationFacts YVSyncRootLocationFacts::live()
{
    YVSyncRootLocationFacts facts;
    facts.volumeType = [](const std::string& path) { return YVDiskHelper::getVolumeType(path); };
    facts.isSpecialFolder = [](std::string_view path) { return YVCommonDef::isSpecialFolder(path); };
    facts.storedRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
    facts.locationRootName = [] { return YVPreferences::getLocationRootName(); };
    // Read once, when the facts are made, while the current root's name is asked for again at each
    // check.
    facts.fixedName = YVPreferences::fixedLocationRootName();
    return facts;
}

YVSyncRootLocation::YVSyncRootLocation(YVSyncRootLocationFacts facts, YVSyncSettingAlerts& alerts, Reopen reopen)
    : facts_(std::move(facts)), alerts_(alerts), reopen_(std::move(reopen))
{
}

YVSyncRootLocation::Outcome YVSyncRootLocation::refuse(Outcome outcome, std::chrono::milliseconds delay)
{
    // Callers show their alert before this, so the request to reopen follows the user's answer.
    if (reopen_)
        reopen_(delay);
    return outcome;
}

YVSyncRootLocation::Outcome YVSyncRootLocation::afterSelectSyncPath(const std::string& chosen, std::string& syncPath)
{
    using yvsyncpaths::appendingComponent;
    using yvsyncpaths::lastComponent;
    // With the fixed name "Root", picking "/a" proposes "/a/Root", and picking "/a/Root" proposes
    // that folder itself rather than "/a/Root/Root".
    const auto withFixedName = appendingComponent(chosen, facts_.fixedName);
    const auto proposal = lastComponent(chosen) == facts_.fixedName ? chosen : withFixedName;
    // Both sides are decomposed first, so an accented letter stored as one character or as letter
    // plus accent compares equal.
    if (YVUnicodeText::decomposed(proposal) == YVUnicodeText::decomposed(syncPath))
        return Outcome::Unchanged;

    // Looks at the chosen folder, since the candidate inside it may not exist yet. Without a
    // volume check the value is 0 and the choice passes.
    switch (facts_.volumeType ? facts_.volumeType(chosen) : 0) {
    case 1:
        alerts_.ask(refusal("SYNC_alert_mac_notsupport_title", "SYNC_alert_mac_notsupport_removable"));
        return refuse(Outcome::RefusedRemovable, kReopenLater);
    case 2:
        alerts_.ask(refusal("SYNC_alert_mac_notsupport_title", "SYNC_alert_mac_notsupport_mount"));
        return refuse(Outcome::RefusedNetwork, kReopenLater);
    default:
        break;
    }
    if (facts_.isSpecialFolder && facts_.isSpecialFolder(chosen)) {
        alerts_.ask(refusal("your choose folder can't sync", {}));
        return refuse(Outcome::RefusedSpecial, kReopenLater);
    }

    // A folder carrying the current root's name is taken as it is; any other gets the fixed name inside.
    const bool rootNamed = facts_.locationRootName && lastComponent(chosen) == facts_.locationRootName();
    const auto candidate = rootNamed ? chosen : withFixedName;
    // A choice taken as it is never counts as new, so it goes on to the same-path and reuse
    // questions.
    const bool newFolder = !rootNamed && !exists(candidate);

    const auto stored = facts_.storedRoot ? facts_.storedRoot() : std::nullopt;
    // A stored root that is empty or no longer on disk is no old root: there is nothing to move,
    // and isValidSyncPath accepts without asking.
    const auto oldRoot = stored && !stored->empty() && exists(*stored) ? stored : std::nullopt;
    if (newFolder)
        return isValidSyncPath(candidate, oldRoot, false, syncPath);

    // syncPath and the stored root are separate values, so the comparison at the top does not rule
    // this case out.
    if (stored && *stored == candidate) {
        alerts_.ask(YVTipsCatalog::sheet("hybrid_foldersetting_samepath"));
        return refuse(Outcome::RefusedSamePath, kReopenAtOnce);
    }
    auto reuse = YVTipsCatalog::sheet("hybrid_foldersetting_nopemrafolder", "use new");
    reuse.firstButton = YVUIText::text("use old");
    // The first button was set to "use old" just above, so it means keeping the existing folder;
    // any other answer goes back to the chooser.
    if (alerts_.ask(reuse) == YVAlert::kFirstButton)
        return isValidSyncPath(candidate, oldRoot, true, syncPath);
    return refuse(Outcome::RefusedUseNew, kReopenAtOnce);
}

YVSyncRootLocation::Outcome YVSyncRootLocation::isValidSyncPath(const std::string& candidate,
                                                                const std::optional<std::string>& oldRoot, bool existed,
                                                                std::string& syncPath)
{
    if (!oldRoot) {
        syncPath = candidate;
        return Outcome::Accepted;
    }
    // The new root may not be the old one nor lie inside it; a sibling that only shares a prefix may.
    if (yvsyncpaths::isSameOrInside(candidate, *oldRoot)) {
        // With the old root "/a/Root", both "/a/Root" and "/a/Root/x" end here, while "/a/Root2"
        // goes on to the confirmation.
        alerts_.ask(refusal("your choose folder can't sync", {}));
        if (!existed)
            removeIfCreatedEmpty(candidate);
        return refuse(Outcome::RefusedNested, kReopenAtOnce);
    }
    auto confirmation = YVTipsCatalog::sheet("hybrid_syncpath_change", "cancel btn title");
    // Replaces the sheet's informative text with one naming both places, the old root first.
    confirmation.informativeText = YVUIText::format("hybrid_syncpath_change", {*oldRoot + "/", candidate + "/"});
    if (alerts_.ask(confirmation) == YVAlert::kFirstButton) {
        syncPath = candidate;
        return Outcome::Accepted;
    }
    // Declining leaves syncPath as the caller passed it.
    return refuse(Outcome::RefusedConfirmation, kReopenAtOnce);
}
