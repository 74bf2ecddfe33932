#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One option of the preferences sidebar: its shown title and its type (0 general, 1 sync settings,
// 2 notifications, 3 information, 4 FAQ).
struct YVSetSelectOption
{
    static constexpr std::int64_t kGeneral = 0;
    static constexpr std::int64_t kSyncSetting = 1;
    static constexpr std::int64_t kFileNoti = 2;
    static constexpr std::int64_t kInfo = 3;
    static constexpr std::int64_t kFAQ = 4;
    // Rows are 47 units high; the sidebar is 155 wide.
    static constexpr int kRowHeight = 47;
    static constexpr int kSidebarWidth = 155;

    std::string title;
    std::int64_t type = kInfo;

    static YVSetSelectOption selectOption(std::int64_t type, std::string title);

    // What a sidebar made now offers: a signed-in user without a pending forced update sees the four
    // panes (and the FAQ footer); anyone else the information pane alone.
    static bool offersAllOptions(bool loggedIn, bool forceUpdateOn) { return loggedIn && !forceUpdateOn; }
    static std::vector<YVSetSelectOption> loadAllOptions(bool loggedIn, bool forceUpdateOn);
    // The list's height: four rows while signed in (also when only one is offered), else one.
    static int listHeight(bool loggedIn) { return loggedIn ? 4 * kRowHeight : kRowHeight; }
    // The pane identifier of a type; unknown types show the information pane.
    static std::string identifierForType(std::int64_t type);
};
