/*
 * Holds the table of statistics pages and turns names into events and events into codes. An event
 * stores only two positions, its page and its action within that page, and each lookup goes back
 * to the same table. The table is built on first use and stays unchanged afterwards, so the
 * positions hold for the whole run but mean nothing outside it once rows are moved.
 */
#include "app/logging/reporting/HubrixEvent.h"

#include <initializer_list>

namespace {

constexpr std::string_view kNone = "none";

// An action and its area code; an empty area takes the page's default.
struct HubrixAction
{
    // Views into string literals, so they stay valid as long as the table does.
    std::string_view name;
    std::string_view area;
};

struct HubrixPage
{
    std::string_view name;
    std::string_view defaultArea;
    std::vector<HubrixAction> actions;
};

std::vector<HubrixAction> plainActions(std::initializer_list<std::string_view> names)
{
    std::vector<HubrixAction> actions;
    for (const auto name : names)
        actions.push_back({name, {}});
    // "none" has to stay last: fromNames takes the last action of a page as its fallback.
    actions.push_back({kNone, {}});
    return actions;
}

std::vector<HubrixAction> guideActions()
{
    // "Goguidejp" and "goguidejp" are two separate actions, as names compare by exact case. With
    // "none" the list has 24 entries, and both guide pages use it.
    return plainActions({"goguide",   "goguidect",      "localwaste",   "erroroccur",   "statusunmatch", "synchold",
                         "notdelete", "filenotfound",   "anosystem",    "pccapacity",   "failunaccess",  "Goguidejp",
                         "goguidejp", "goguidectjp",    "localwastejp", "erroroccurjp", "icondisplay",   "dldelay",
                         "unaccess",  "filenotfoundjp", "anosystemjp",  "pccapacityjp", "failunaccessjp"});
}

// Sets the area of the named actions and leaves their order alone. A name in `areas` that matches
// no action is ignored without notice, so a typing error here leaves the page's default in force.
std::vector<HubrixAction> withAreas(std::vector<HubrixAction> actions,
                                    std::initializer_list<std::pair<std::string_view, std::string_view>> areas)
{
    for (auto& action : actions)
        for (const auto& [name, area] : areas)
            if (action.name == name)
                action.area = area;
    return actions;
}

const std::vector<HubrixPage>& pages()
{
    static const std::vector<HubrixPage> table = {
        {"syncpopup", "sync_bt", plainActions({"opensync"})},
        {"menu", "menulist",
         plainActions({"resync", "stopsync", "synfolder", "drive", "setting", "noti", "helpcennter", "logout", "login",
                       "quit", "sync", "viewfailtem"})},
        {"failpopup", "link", withAreas(plainActions({"helpcenter", "deleteitem"}), {{"deleteitem", "delete_bt"}})},
        {"LNB", "setting", plainActions({"syncset", "setinfo", "setfilenoti", "setmyinfo"})},
        {"sync", "select",
         withAreas(
             plainActions({"helpcenter", "savesync", "selectfolder", "makefolder", "selectconfirm", "selectcancel"}),
             {{"helpcenter", "link"}, {"savesync", "confirm"}})},
        {"setinfo", "logincheck",
         withAreas(plainActions({"notiupdate", "changeonline", "login", "autostart", "autologout", "logout"}),
                   {{"logout", "logout_bt"}})},
        {"file", "check", plainActions({"notilock", "notidelete", "notiupdate"})},
        {"infotab", "send_bt", withAreas(plainActions({"copyinfo", "sendlog"}), {{"copyinfo", "copy_bt"}})},
        {"result", "rclick",
         plainActions({"send", "manage", "share", "history", "filelock", "fileinfo", "sendmail", "viewer", "recover",
                       "resync", "actionhistory"})},
        {"managelogin", "click", withAreas(plainActions({"logout", "confirm"}), {{"confirm", "confirm_bt"}})},
        {"vqqaguide", "link", guideActions()},
        {"kpqaguide", "link", guideActions()},
    };
    return table;
}

// The position of the "menu" row in the table; it must change along with that row's place.
constexpr std::size_t kMenuPage = 1;

} // namespace

// Searches the pages, then the actions of the matching page. ("menu", "drive") gives positions 1
// and 3; ("file", "x") gives 6 and 3, the "none" of that page.
HubrixEvent HubrixEvent::fromNames(std::string_view page, std::string_view action)
{
    const auto& table = pages();
    for (std::size_t p = 0; p < table.size(); ++p) {
        if (table[p].name != page)
            continue;
        const auto& actions = table[p].actions;
        for (std::size_t a = 0; a < actions.size(); ++a)
            if (actions[a].name == action)
                return {p, a};
        // The subtraction cannot wrap, because plainActions gives even an empty list its "none".
        return {p, actions.size() - 1};
    }
    return {kMenuPage, table[kMenuPage].actions.size() - 1};
}

std::vector<HubrixEvent> HubrixEvent::allEvents()
{
    std::vector<HubrixEvent> events;
    const auto& table = pages();
    for (std::size_t p = 0; p < table.size(); ++p)
        for (std::size_t a = 0; a < table[p].actions.size(); ++a)
            events.push_back({p, a});
    return events;
}

HubrixEventCode HubrixEvent::code() const
{
    const auto& page = pages()[page_];
    const auto& action = page.actions[action_];
    // On "managelogin", "confirm" has its own area "confirm_bt", while "logout" takes the default
    // "click". A "none" action takes the default too, so its area code is not "none".
    const auto area = action.area.empty() ? page.defaultArea : action.area;
    return {std::string(page.name), std::string(area), std::string(action.name)};
}

std::string_view HubrixEvent::pageName() const
{
    // The view points into the static table and outlives the event.
    return pages()[page_].name;
}

std::string_view HubrixEvent::actionName() const
{
    return pages()[page_].actions[action_].name;
}

bool HubrixEvent::isNone() const
{
    // Also true for an event that fromNames made from an unknown action or page.
    return actionName() == kNone;
}
