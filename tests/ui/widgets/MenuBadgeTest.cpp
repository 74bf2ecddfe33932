// The status menu's badge after a title: sized to the menu's font, never taller than its point size + 4.
#include "QtTestApplication.h"

#include "app/shell/ui/YVStatusMenu.h"

#include <QFont>
#include <QIcon>

#include <gtest/gtest.h>

namespace {

QSize badgeSize(const QFont& font)
{
    const QIcon icon = YVStatusMenu::badgeIcon("badge_new", font);
    const auto sizes = icon.availableSizes();
    return sizes.isEmpty() ? QSize() : sizes.front();
}

TEST(MenuBadge, TheBadgeFollowsTheMenuFont)
{
    QFont small;
    small.setPointSizeF(9); // 9 + 4 points: the 22-unit drawing shrinks to 13
    EXPECT_EQ(badgeSize(small), QSize(13, 13));
    QFont large;
    large.setPointSizeF(20); // room for 24: the drawing stays as it is
    EXPECT_EQ(badgeSize(large), QSize(22, 22));
    QFont pixels;
    pixels.setPixelSize(10); // a font given in pixels still caps the badge
    EXPECT_LT(badgeSize(pixels).height(), 22);

    const QImage drawn = YVStatusMenu::badgeIcon("badge_new", small).pixmap(13, 13).toImage();
    EXPECT_GT(drawn.pixelColor(6, 6).red(), 150);
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(YVStatusMenu::badgeIcon("", small).isNull());
    EXPECT_TRUE(YVStatusMenu::badgeIcon("no such image", small).isNull());
}

} // namespace
