/*
 * Decides what the preferences window offers and whether its sync pane differs from what is
 * stored. Login state and forced update are read once, at construction; the sync configuration is
 * a copy that lasts until reloadConfigList(), while the stored root is asked for at every
 * comparison. User actions gather in memory until writeTrail() logs and clears them.
 */
#include "app/ui/model/YVPreferenceModel.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVDateAdditions.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/session/records/YVLoginManager.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/model/YVSetSelectOption.h"

#include <chrono>

YVPreferenceFacts YVPreferenceFacts::live()
{
    YVPreferenceFacts facts;
    facts.isLoggedIn = [] { return !YVLoginManager::defaultManager().loginInfo().empty(); };
    facts.isForceUpdateOn = [] { return false; };
    facts.storedRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
    facts.syncSettingList = [] {
        // A missing result becomes an empty list, against which a selection with entries counts as
        // changed.
        return YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>{});
    };
    facts.now = [] { return YVDateAdditions::displayDesc(std::chrono::system_clock::now()); };
    return facts;
}

YVPreferenceModel::YVPreferenceModel(YVPreferenceFacts facts) : facts_(std::move(facts))
{
    // An empty callback counts as false. Both flags must be set before the options are worked out
    // from them.
    loggedIn_ = facts_.isLoggedIn && facts_.isLoggedIn();
    forceUpdateOn_ = facts_.isForceUpdateOn && facts_.isForceUpdateOn();
    offersAllOptions_ = YVSetSelectOption::offersAllOptions(loggedIn_, forceUpdateOn_);
    reloadConfigList();
}

void YVPreferenceModel::reloadConfigList()
{
    configList_ = facts_.syncSettingList ? facts_.syncSettingList() : std::vector<YVLocalSyncInfo>{};
}

bool YVPreferenceModel::samePath(const std::string& a, const std::string& b)
{
    // Makes an "é" stored as one code point equal to an "e" followed by a combining accent.
    return YVUnicodeText::decomposed(a) == YVUnicodeText::decomposed(b);
}

bool YVPreferenceModel::settingChanged(const std::optional<std::string>& path,
                                       const std::optional<std::vector<YVSelectedFolder>>& selection) const
{
    // An empty path is treated like no path. An unchanged path does not settle the matter; the
    // selection is still compared.
    if (path && !path->empty()) {
        const auto stored = storedRoot();
        if (!stored || !samePath(*path, *stored))
            return true;
    }
    return selection && compareSyncListWhetherChange(selection);
}

bool YVPreferenceModel::compareSyncListWhetherChange(
    const std::optional<std::vector<YVSelectedFolder>>& selection) const
{
    if (!selection)
        return false;
    // With equal counts and no duplicate entries, searching in one direction is enough: {A, B}
    // against {A, C} fails at B. The order of entries does not matter.
    if (selection->size() != configList_.size())
        return true;
    for (const auto& entry : *selection) {
        bool stored = false;
        for (const auto& row : configList_)
            stored = stored || samePath(entry.fullPath, row.serverPath());
        if (!stored)
            return true;
    }
    return false;
}

void YVPreferenceModel::addTrail(const std::string& format, const std::vector<std::string>& arguments)
{
    // The date goes first because fill() hands out values from left to right.
    std::vector<std::string> values{dateText()};
    values.insert(values.end(), arguments.begin(), arguments.end());
    logArray_.push_back(YVPreferenceText::fill(format, values));
}

std::string YVPreferenceModel::writeTrail()
{
    if (logArray_.empty())
        return {};
    std::string text = "User UI action:";
    for (const auto& entry : logArray_)
        text += "\n" + entry;
    logArray_.clear();
    // The text is passed as an argument, not as the format, so braces in a path stay plain text.
    YVLogInfo(YVLogCategoryUserAction, "{}", text);
    return text;
}
