#pragma once

#include <string>

// The helper's own string table: the alert title and messages, in the application's languages ("en",
// "ko", "zh-Hans", "zh-Hant", "ja"). A key without a text stands for itself.
class YVFileLaunchText
{
public:
    static constexpr const char* kTitleKey = "IDS_DRIVE_NAME";
    static constexpr const char* kNoNetworkKey = "hybrid_popup_nonetwork";
    static constexpr const char* kSyncPausedKey = "hybrid_syncstop_nodownload";
    static constexpr const char* kForbiddenNameKey = "finder_menu_alert_restricted3";
    static constexpr const char* kNotReadyKey = "sync.download.err";

    // The text of `key` in `language` ("language[-Script]"); English for a language without a table.
    static std::string text(const std::string& key, const std::string& language);
};
