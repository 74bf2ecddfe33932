#pragma once

#include "app/logging/reporting/YVClick.h"

#include <functional>
#include <optional>

// How a window's or menu's handler reports its click statistics: the hook's report before the handler's
// own work, the handler, then the report of the hooks that come after it. Main thread, as the handlers.
class YVClickHook
{
public:
    static void run(YVClickAction action, const YVClickInput& input, const std::function<void()>& handler);
    // The handler wrapped so that each call runs as above; `input` (may be empty: a sender, nothing else)
    // is read at the moment of the click.
    static std::function<void()> wrap(YVClickAction action, std::function<void()> handler,
                                      std::function<YVClickInput()> input = {});
    // The statistics action of a status-menu item's tag; nothing for items without one.
    static std::optional<YVClickAction> menuAction(int tag);
};
