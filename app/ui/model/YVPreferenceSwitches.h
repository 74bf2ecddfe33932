#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The switches of the general and notification panes, by their tags, and the storage saver's choices.
// Each switch is stored through YVPreferences when it is clicked; there is no apply step. Any thread.
class YVPreferenceSwitches
{
public:
    static constexpr int kAutoRun = 100;
    static constexpr int kAutoLogin = 101;
    static constexpr int kAutoKickOut = 102;
    static constexpr int kDockHide = 103;
    static constexpr int kLockNotification = 104;
    static constexpr int kUpdateNotification = 105;
    static constexpr int kStorageSense = 106;
    static constexpr int kDeleteAlert = 107;
    static constexpr std::array<int, 8> kTags{kAutoRun,          kAutoLogin,          kAutoKickOut,  kDockHide,
                                              kLockNotification, kUpdateNotification, kStorageSense, kDeleteAlert};

    // The storage saver's day counts, in the pop-up's order; 0 stored means off.
    static constexpr std::array<std::int32_t, 4> kStorageSenseChoices{1, 14, 30, 60};
    // The item chosen when the stored count is none of the choices.
    static constexpr int kDefaultStorageSenseIndex = 0;

    // The text key of a switch's check box.
    static std::string titleKey(int tag);
    // The stored state of a switch (the storage saver: a day count above 0).
    static bool isOn(int tag);
    // Stores a switch as YVPreferences keeps it; for the storage saver `days` (0 when off). The automatic
    // log-out is stored here only after its confirmation, and the dock's effect is the view's.
    static void store(int tag, bool on, std::int32_t days = 0);
    // The trail entry of a click: the date text, then the state (or the stored day count).
    static std::string trailEntry(int tag, const std::string& date, std::int64_t value);

    // The pop-up's item for a stored day count: its own, else the default item (never none).
    static int storageSenseIndex(std::int32_t storedDays);
    static std::int32_t storageSenseDays(int index);
};
