#pragma once

#include "app/database/YVLocalSyncInfo.h"
#include "app/ui/model/YVSyncSelection.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the preferences window asks of the rest of the program, gathered so a test can give its own.
struct YVPreferenceFacts
{
    // A login record is set.
    std::function<bool()> isLoggedIn;
    // An update the user must install is pending (the notice manager's answer in the program).
    std::function<bool()> isForceUpdateOn;
    std::function<std::optional<std::string>()> storedRoot;
    // The stored sync configuration, read again from the database.
    std::function<std::vector<YVLocalSyncInfo>()> syncSettingList;
    // The date text of the trail entries.
    std::function<std::string()> now;

    static YVPreferenceFacts live();
};

// The preferences window without its widgets: what it offers (decided once, when it is made), the stored
// configuration, the change test of the sync pane's state and the trail of the user's actions, which is
// written to the log once, at close. GUI thread.
class YVPreferenceModel
{
public:
    explicit YVPreferenceModel(YVPreferenceFacts facts);

    // Signed in without a pending forced update: every pane, the sync pane first. Otherwise the
    // information pane alone.
    bool offersAllOptions() const { return offersAllOptions_; }
    bool isLoggedIn() const { return loggedIn_; }
    bool isForceUpdateOn() const { return forceUpdateOn_; }
    std::optional<std::string> storedRoot() const { return facts_.storedRoot ? facts_.storedRoot() : std::nullopt; }

    const std::vector<YVLocalSyncInfo>& configList() const { return configList_; }
    void reloadConfigList();

    // YES when the path differs (decomposed) from the stored root, a missing stored root differing from
    // any path; else when a selection is given, whether it differs from the stored configuration.
    bool settingChanged(const std::optional<std::string>& path,
                        const std::optional<std::vector<YVSelectedFolder>>& selection) const;
    // A different count, or an entry whose decomposed path is the server path of no stored row.
    bool compareSyncListWhetherChange(const std::optional<std::vector<YVSelectedFolder>>& selection) const;
    // Equal once both are decomposed (NFD).
    static bool samePath(const std::string& a, const std::string& b);

    // ---- The user-action trail ----
    // Adds the format with its first "%@" the date and the further ones `arguments` in order.
    void addTrail(const std::string& format, const std::vector<std::string>& arguments = {});
    // Adds an entry made by the caller (which put the date in).
    void addTrailEntry(std::string entry) { logArray_.push_back(std::move(entry)); }
    const std::vector<std::string>& logArray() const { return logArray_; }
    std::string dateText() const { return facts_.now ? facts_.now() : std::string(); }
    // Writes "User UI action:" with one line per entry to the log and empties the trail; the text
    // written, empty when the trail was empty.
    std::string writeTrail();

private:
    YVPreferenceFacts facts_;
    bool loggedIn_ = false;
    bool forceUpdateOn_ = false;
    bool offersAllOptions_ = false;
    std::vector<YVLocalSyncInfo> configList_;
    std::vector<std::string> logArray_;
};
