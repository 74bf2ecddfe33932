// The repeated-click guard on a manual clock, and the status menu's statistics actions.
#include "app/ui/model/YVCenterImageAttachmentCell.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVRepeatedClickGuard.h"

#include "platform/time/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(RepeatedClickGuard, DropsClicksWithinTheIntervalOfTheLastAcceptedOne)
{
    platform::ManualClock clock;
    YVRepeatedClickGuard guard(&clock);
    // No interval: every click passes.
    EXPECT_TRUE(guard.accept());
    EXPECT_TRUE(guard.accept());

    guard.setAcceptEventInterval(2s);
    EXPECT_TRUE(guard.accept());
    clock.advance(1s);
    EXPECT_FALSE(guard.accept());
    // The dropped click did not move the reference: 2 s after the accepted one passes.
    clock.advance(1s);
    EXPECT_TRUE(guard.accept());
    clock.advance(1999ms);
    EXPECT_FALSE(guard.accept());
    clock.advance(1s);
    EXPECT_TRUE(guard.accept());
}

TEST(ClickHook, MenuItemsAndTheirStatisticsActions)
{
    const std::pair<int, std::optional<YVClickAction>> rows[] = {
        {100, YVClickAction::AppOpenYorviPath},
        {101, YVClickAction::AppOpenYorvilink},
        {103, YVClickAction::AppShowFailureItems},
        {108, YVClickAction::AppLoginYorvi},
        {109, YVClickAction::AppLoginOutYorvi},
        {111, YVClickAction::AppQuitApp},
        {112, YVClickAction::AppPauseSync},
        {120, YVClickAction::AppShowNoticeList},
        {122, YVClickAction::AppShowHelpPage},
        {123, YVClickAction::AppShowSetting},
        {124, YVClickAction::AppReSynchronize},
        {121, std::nullopt},
        {911, std::nullopt},
    };
    for (const auto& [tag, action] : rows)
        EXPECT_EQ(YVClickHook::menuAction(tag), action) << tag;

    // The handler runs between the reports, once.
    int ran = 0;
    YVClickHook::wrap(YVClickAction::AppShowSetting, [&] { ++ran; })();
    EXPECT_EQ(ran, 1);
}

TEST(CenterImageAttachmentCell, ImagesFitTheLine)
{
    using Size = YVCenterImageAttachmentCell::Size;
    const std::tuple<Size, double, Size> rows[] = {
        {{40, 20}, 12, {32, 16}}, // scaled to the font's size plus 4, proportions kept
        {{16, 16}, 12, {16, 16}}, // at most that high: unscaled
        {{10, 8}, 12, {10, 8}},
        {{0, 0}, 12, {0, 0}},
    };
    for (const auto& [image, font, expected] : rows)
        EXPECT_EQ(YVCenterImageAttachmentCell::cellSize(image, font), expected) << image.width << "x" << image.height;
}

} // namespace
