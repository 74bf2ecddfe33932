/*
 * Brackets a handler with two statistics reports, either at once or through a callable that does
 * so on each click, and maps numeric menu tags to the actions reported. The tag table is built on
 * first use and only read afterwards.
 */
#include "app/ui/model/YVClickHook.h"

#include <map>

namespace {

// The status menu's item tags, as the tray program numbers them.
const std::map<int, YVClickAction>& menuActions()
{
    static const std::map<int, YVClickAction> actions{
        {100, YVClickAction::AppOpenYorviPath},    {101, YVClickAction::AppOpenYorvilink},
        {103, YVClickAction::AppShowFailureItems}, {108, YVClickAction::AppLoginYorvi},
        {109, YVClickAction::AppLoginOutYorvi},    {111, YVClickAction::AppQuitApp},
        {112, YVClickAction::AppPauseSync},        {120, YVClickAction::AppShowNoticeList},
        {122, YVClickAction::AppShowHelpPage},     {123, YVClickAction::AppShowSetting},
        {124, YVClickAction::AppReSynchronize},
    };
    return actions;
}

} // namespace

void YVClickHook::run(YVClickAction action, const YVClickInput& input, const std::function<void()>& handler)
{
    // Both reports are made even when the handler is empty.
    YVClick::before(action, input);
    if (handler)
        handler();
    YVClick::after(action, input);
}

std::function<void()> YVClickHook::wrap(YVClickAction action, std::function<void()> handler,
                                        std::function<YVClickInput()> input)
{
    return [action, handler = std::move(handler), input = std::move(input)] {
        run(action, input ? input() : YVClickInput{}, handler);
    };
}

// A tag missing from the table, such as 102, gives nothing rather than a default action.
std::optional<YVClickAction> YVClickHook::menuAction(int tag)
{
    const auto found = menuActions().find(tag);
    return found == menuActions().end() ? std::nullopt : std::optional(found->second);
}
