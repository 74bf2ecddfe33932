/*
 * Builds the rows of the preferences sidebar and maps a row's type to the identifier of its pane.
 * Titles are looked up on every call, so a list holds the texts as they were when it was made.
 */
#include "app/ui/model/YVSetSelectOption.h"

#include "app/ui/model/YVPreferenceText.h"

YVSetSelectOption YVSetSelectOption::selectOption(std::int64_t type, std::string title)
{
    YVSetSelectOption option;
    option.type = type;
    option.title = std::move(title);
    return option;
}

std::vector<YVSetSelectOption> YVSetSelectOption::loadAllOptions(bool loggedIn, bool forceUpdateOn)
{
    const auto t = [](const char* key) { return YVPreferenceText::text(key); };
    if (!offersAllOptions(loggedIn, forceUpdateOn))
        return {selectOption(kInfo, t("hybrid_setting_info"))};
    // The order here is the order of the returned list; kFAQ has an identifier below but no row.
    return {selectOption(kGeneral, t("hybrid_setting_general_default")),
            selectOption(kSyncSetting, t("QOB StatusItems Sync Settings")),
            selectOption(kFileNoti, t("hybrid_noti_filenoti")), selectOption(kInfo, t("hybrid_setting_info"))};
}

std::string YVSetSelectOption::identifierForType(std::int64_t type)
{
    switch (type) {
    case kGeneral:
        return "general";
    case kSyncSetting:
        return "syncSetting";
    case kFileNoti:
        return "fileNoti";
    case kFAQ:
        return "faq";
    // Takes kInfo as well as unknown values: 3 and 9 both give "info".
    default:
        return "info";
    }
}
