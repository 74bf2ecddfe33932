#pragma once

// The vocabulary of usage statistics: 12 pages, each with its own ordered list of actions ending in
// "none", 107 events in all. An event is one page with one of its actions; its codes are the page code
// `sn`, the area code `e_cat` and the action code `e_act`. Names compare exactly (case-sensitive).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The three codes of an event.
struct HubrixEventCode
{
    std::string sn;
    std::string cat;
    std::string act;

    bool operator==(const HubrixEventCode&) const = default;
};

class HubrixEvent
{
public:
    // The event of two names: an unknown page gives ("menu", "none"), an unknown action the page's "none".
    static HubrixEvent fromNames(std::string_view page, std::string_view action);
    // Every event of the table, page by page, actions in order.
    static std::vector<HubrixEvent> allEvents();

    HubrixEventCode code() const;
    std::string_view pageName() const;
    std::string_view actionName() const;
    bool isNone() const;

    bool operator==(const HubrixEvent&) const = default;

private:
    HubrixEvent(std::size_t page, std::size_t action) : page_(page), action_(action) {}

    std::size_t page_;
    std::size_t action_;
};
