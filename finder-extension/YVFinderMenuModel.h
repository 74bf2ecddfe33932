#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a click sends back to the application: the paths the menu was built for and the entry's action.
// Each item carries its own task, so a click in an older menu acts on that menu's selection.
struct YVFinderMenuItemTask
{
    std::string menuName;
    std::int64_t action = 0;
    std::vector<std::string> filePaths;
};

struct YVFinderMenuEntry
{
    std::string title;
    std::int64_t action = 0;
};

// The menu the application described for one selection, before the file manager's items are made of it.
struct YVFinderMenuModel
{
    std::vector<std::string> paths;
    // The keep-local source (action 0 or 19, the later wins) and whether the selection is kept on disk.
    std::optional<YVFinderMenuEntry> keepLocal;
    bool keepLocalTicked = false;
    std::optional<YVFinderMenuEntry> keepOnline;
    // The brand submenu's entries in order; no brand item when empty.
    std::vector<YVFinderMenuEntry> submenu;
    // The application answered with no entries at all: the file manager gets no items.
    bool empty = false;
};
