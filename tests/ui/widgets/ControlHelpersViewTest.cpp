// Buttons through the repeated-click guard, and colours as style sheets.
#include "app/ui/model/YVRepeatedClickGuard.h"
#include "app/ui/widgets/YVControlHelpers.h"

#include "platform/time/Clock.h"

#include <QColor>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Clicks real Qt buttons and reads back their style sheets to check the click guard and the colour
// helpers, with a manual clock in place of waiting.
TEST(ControlHelpersView, AGuardedButtonDropsRepeatedClicks)
{
    platform::ManualClock clock;
    auto guard = std::make_shared<YVRepeatedClickGuard>(&clock);
    guard->setAcceptEventInterval(2s);
    QPushButton button(QStringLiteral("Save"));
    int saved = 0;
    YVControlHelpers::connectGuarded(button, guard, [&] { ++saved; });
    button.click();
    button.click();
    EXPECT_EQ(saved, 1);
    // Exactly the interval is enough: the click at 0 s counts, its repeat is dropped, and the one
    // at 2 s counts again.
    clock.advance(2s);
    button.click();
    EXPECT_EQ(saved, 2);
}

TEST(ControlHelpersView, ColoursAreStyleSheetRules)
{
    QPushButton button(QStringLiteral("Help"));
    YVControlHelpers::setBackgroundColor(button, QColor(0x20, 0x60, 0xc0));
    YVControlHelpers::setHoverTitleColor(button, Qt::black, QColor(0x20, 0x60, 0xc0));
    // Setting a colour again replaces its rule.
    YVControlHelpers::setTitleColor(button, Qt::white);
    const auto sheet = button.styleSheet();
    // Colours are written with alpha first, so the opaque 20, 60, c0 becomes #ff2060c0.
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton { background-color: #ff2060c0; }"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton:hover { color: #ff2060c0; }"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton { color: #ffffffff; }"))) << sheet.toStdString();
    // Opaque black was the first title colour; finding it would mean the old rule was kept beside
    // the white one.
    EXPECT_FALSE(sheet.contains(QStringLiteral("#ff000000"))) << sheet.toStdString();
}

} // namespace
