#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class YVSyncSettingAlerts;

// What the location check reads of the machine and the settings; tests give their own volume probe.
struct YVSyncRootLocationFacts
{
    // 0 local, 1 USB device, 2 network volume.
    std::function<std::int64_t(const std::string& path)> volumeType;
    std::function<bool(std::string_view path)> isSpecialFolder;
    // The stored sync root, or nothing.
    std::function<std::optional<std::string>()> storedRoot;
    // The name of the current sync root's folder (the legacy name when it still carries it).
    std::function<std::string()> locationRootName;
    std::string fixedName;

    // The volumes, the folder rules and the preferences.
    static YVSyncRootLocationFacts live();
};

// The checks a folder chosen as the new place of the sync root must pass, in order, with their alerts. It
// only proposes: an accepted place becomes the pane's `syncPath`; nothing is moved. GUI thread.
class YVSyncRootLocation
{
public:
    enum class Outcome {
        Unchanged,          // the proposal was chosen again
        Accepted,           // syncPath is the new proposal
        RefusedRemovable,   // on a USB device
        RefusedNetwork,     // on a network volume
        RefusedSpecial,     // a folder that may not hold the sync root
        RefusedSamePath,    // the stored root again
        RefusedUseNew,      // the user would rather choose again than reuse a folder of the name
        RefusedNested,      // inside the current root, or the current root itself
        RefusedConfirmation // the user did not confirm the move
    };
    // Opens the chooser again after the delay.
    using Reopen = std::function<void(std::chrono::milliseconds delay)>;

    YVSyncRootLocation(YVSyncRootLocationFacts facts, YVSyncSettingAlerts& alerts, Reopen reopen);

    // Checks the chosen folder against the current proposal `syncPath`, which an accepted place replaces.
    Outcome afterSelectSyncPath(const std::string& chosen, std::string& syncPath);
    // The nesting check and the confirmation of a candidate; `existed` says whether the candidate folder
    // was there when it was chosen.
    Outcome isValidSyncPath(const std::string& candidate, const std::optional<std::string>& oldRoot, bool existed,
                            std::string& syncPath);

private:
    Outcome refuse(Outcome outcome, std::chrono::milliseconds delay);

    YVSyncRootLocationFacts facts_;
    YVSyncSettingAlerts& alerts_;
    Reopen reopen_;
};
