// The login controls' rules without a window: button styles and colours, colours from hexadecimal text, the
// phone formatter, where a list scrolls to a row and the list keys.

#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/Library/Controls/CursorMoveKeys.h"
#include "KPLogin/Library/Controls/KPStyle.h"
#include "KPLogin/Library/Controls/PhoneNumberFormatter.h"
#include "KPLogin/Library/Controls/TableScroll.h"

#include <gtest/gtest.h>

namespace {

// Gives each of the six state colours its own grey, from 1 to 6, so a mixed-up field shows in the
// expected value: 0xFF030303 can come from nothing here but the normal border. dimTitleColor is
// left unset, which the disabled rows of the colour table rely on.
KPStyle::CustomConfig customConfig(double radius, bool pointHand)
{
    KPStyle::CustomConfig config;
    config.title = "Go";
    config.normalTitleColor = KPColor::rgb(1, 1, 1);
    config.normalFillColor = KPColor::rgb(2, 2, 2);
    config.normalBorderColor = KPColor::rgb(3, 3, 3);
    config.mouseOverTitleColor = KPColor::rgb(4, 4, 4);
    config.mouseOverFillColor = KPColor::rgb(5, 5, 5);
    config.mouseOverBorderColor = KPColor::rgb(6, 6, 6);
    config.disabledBgColor = KPColor::rgb(0xCC, 0xCC, 0xCC);
    config.roundedRadius = radius;
    config.pointHand = pointHand;
    return config;
}

TEST(KPStyleTest, EqualStylesRestyleOnceAndCustomAlways)
{
    // One button is used throughout, because setStyle answers whether the new style differs from
    // the one it holds. The order of the calls matters: each expectation depends on the style set
    // just before it.
    FlatButtonModel button;
    EXPECT_TRUE(button.setStyle(KPStyle::ok()));
    EXPECT_FALSE(button.setStyle(KPStyle::ok())) << "ok without a title twice restyles once";
    EXPECT_TRUE(button.setStyle(KPStyle::ok("Send")));
    EXPECT_TRUE(button.setStyle(KPStyle::cancel("Send"))) << "another case with the same title";
    EXPECT_TRUE(button.setStyle(KPStyle::custom(customConfig(4, false))));
    EXPECT_TRUE(button.setStyle(KPStyle::custom(customConfig(4, false)))) << "custom equals nothing";
    // Two custom styles built from the same values still compare unequal, which is why the button
    // above restyles each time it gets one.
    EXPECT_FALSE(KPStyle::custom(customConfig(4, false)) == KPStyle::custom(customConfig(4, false)));
    EXPECT_TRUE(KPStyle::normal("a") == KPStyle::normal("a"));
}

TEST(KPStyleTest, TitlesAndTheColourTable)
{
    // Without a title of its own, a style takes the localized text for its case.
    EXPECT_EQ(KPStyle::ok().title(), localizedString("btn_ok"));
    EXPECT_EQ(KPStyle::cancel().title(), localizedString("btn_cancel"));
    EXPECT_EQ(KPStyle::ok("Yes").title(), "Yes");

    struct Row
    {
        KPStyle style;
        bool enabled, hovered;
        std::uint32_t border, fill, title;
    };
    // Colours are written as alpha, red, green, blue, so the leading FF means opaque. A disabled
    // custom style uses disabledBgColor for both border and fill and, with no dim title colour
    // set, keeps its normal title colour: 0xFF010101 in the last row.
    const Row rows[] = {
        {KPStyle::ok(), true, false, 0xFF1E73D9, 0xFF157EFB, 0xFFFFFFFF},
        {KPStyle::ok(), true, true, 0xFF1363C6, 0xFF1372E2, 0xFFFFFFFF},
        {KPStyle::ok(), false, false, 0xFF9C9C9C, 0xFFAAAAAA, 0xFFFFFFFF},
        {KPStyle::ok(), false, true, 0xFF9C9C9C, 0xFFAAAAAA, 0xFFFFFFFF}, // hover does not matter when disabled
        {KPStyle::cancel(), true, true, 0xFFECECEC, 0xFFF8F8F8, 0xFF666666},
        {KPStyle::normal("n"), true, false, 0xFFE2E2E2, 0xFFF8F8F8, 0xFF222222},
        {KPStyle::normal("n"), true, true, 0xFFE2E2E2, 0xFFF1F1F1, 0xFF222222},
        {KPStyle::custom(customConfig(1, true)), true, false, 0xFF030303, 0xFF020202, 0xFF010101},
        {KPStyle::custom(customConfig(1, true)), true, true, 0xFF060606, 0xFF050505, 0xFF040404},
        {KPStyle::custom(customConfig(1, true)), false, true, 0xFFCCCCCC, 0xFFCCCCCC, 0xFF010101},
    };
    for (const Row& row : rows) {
        const KPStyle::Look look = row.style.look(row.enabled, row.hovered);
        SCOPED_TRACE(row.style.title() + (row.enabled ? " enabled" : " disabled") + (row.hovered ? " hover" : ""));
        EXPECT_EQ(look.border.argb(), row.border);
        EXPECT_EQ(look.fill.argb(), row.fill);
        EXPECT_EQ(look.title.argb(), row.title);
    }
    // Once a dim title colour is set, it replaces the normal title colour in the disabled look.
    KPStyle::CustomConfig dim = customConfig(1, true);
    dim.dimTitleColor = KPColor::rgb(9, 9, 9);
    EXPECT_EQ(KPStyle::custom(dim).look(false, false).title.argb(), 0xFF090909u);
}

// The hand needs two things at once: a custom style with pointHand set and an enabled button. The
// ok style shows no hand even when enabled.
TEST(KPStyleTest, PointingHandOnlyWhileEnabled)
{
    EXPECT_TRUE(KPStyle::custom(customConfig(1, true)).showsPointingHand(true));
    EXPECT_FALSE(KPStyle::custom(customConfig(1, true)).showsPointingHand(false));
    EXPECT_FALSE(KPStyle::custom(customConfig(1, false)).showsPointingHand(true));
    EXPECT_FALSE(KPStyle::ok().showsPointingHand(true));
}

TEST(HexStringTest, Cases)
{
    // With three digits each one is doubled, so F becomes FF, or 1.0. The text carries no alpha,
    // so the second argument supplies it.
    const KPColor white = hexString("#FFF", 0.5);
    EXPECT_EQ(white, (KPColor{1, 1, 1, 0.5, false}));
    // With eight digits the alpha comes last: 0x80 is 128, giving 128/255, and the argument 1 is
    // ignored. argb() puts the alpha first instead.
    const KPColor red = hexString("FF000080", 1);
    EXPECT_DOUBLE_EQ(red.red, 1);
    EXPECT_DOUBLE_EQ(red.green, 0);
    EXPECT_DOUBLE_EQ(red.alpha, 128.0 / 255.0) << "eight digits carry their own alpha";
    EXPECT_EQ(hexString("157efb", 1).argb(), 0xFF157EFBu);
    EXPECT_EQ(hexString("#1#5#7#E#F#B", 1).argb(), 0xFF157EFBu) << "every # goes";
    // Five digits, a letter outside hexadecimal, nothing at all, nothing after the # is removed,
    // and seventeen digits, one more than 64 bits can hold.
    for (const char* unusable : {"FFFFF", "GG0000", "", "#", "12345678901234567"})
        EXPECT_TRUE(hexString(unusable, 1).isPlain) << unusable;
}

TEST(PhoneNumberFormatterTest, DigitGroupsWithSingleDashes)
{
    // The text is judged while it is being typed, so empty text and a trailing dash must pass;
    // refusing "010-" would make the next group impossible to enter.
    for (const char* accepted : {"", "010", "010-1234-5678", "010-", "0-1-2-"})
        EXPECT_TRUE(PhoneNumberFormatter::isPartialStringValid(accepted)) << accepted;
    for (const char* refused : {"010--1234", "-010", "+82", "01a", "010 1234"})
        EXPECT_FALSE(PhoneNumberFormatter::isPartialStringValid(refused)) << refused;
}

TEST(TableScrollTest, TargetsPerPosition)
{
    // In order: 20 rows, the row's top edge at 320, a row height of 32 and a visible height of
    // 200. The top edge is taken from here and not worked out from the row number, so row 3 below
    // is also measured from 320; the row number is just checked against the count.
    const TableScrollGeometry geometry{20, 320, 32, 200};
    using P = ScrollPosition;
    EXPECT_EQ(kpScrollTarget(10, geometry, P::top(0), P::top()), 320.0);
    // The offset 50 is cut to the row height: 320 + 32 = 352.
    EXPECT_EQ(kpScrollTarget(10, geometry, P::top(50), P::top()), 352.0) << "the offset stays inside the row";
    // Putting the row's top edge at the bottom of the view scrolls one visible height less: 320 -
    // 200 = 120.
    EXPECT_EQ(kpScrollTarget(3, geometry, P::top(0), P::bottom()), 120.0);
    // The bottom edge with offset 4 lies at 320 + 32 + 4 = 356, and 356 - 200 = 156.
    EXPECT_EQ(kpScrollTarget(3, geometry, P::bottom(4), P::bottom()), 156.0);
    // Centring takes off half the visible height: 320 - 100 = 220.
    EXPECT_EQ(kpScrollTarget(3, geometry, P::top(0), P::center()), 220.0);
    EXPECT_FALSE(kpScrollTarget(3, geometry, P::bottom(0), P::top())) << "combination that scrolls nothing";
    EXPECT_FALSE(kpScrollTarget(-1, geometry, P::top(0), P::top()));
    EXPECT_FALSE(kpScrollTarget(20, geometry, P::top(0), P::top())) << "row = row count";
    EXPECT_FALSE(kpScrollTarget(0, {0, 0, 32, 200}, P::top(0), P::top())) << "an empty list";
    EXPECT_FALSE(kpScrollMayAnimate(P::bottom()));
}

TEST(ListKeysTest, Tables)
{
    struct Row
    {
        ListKey key;
        bool command;
        // The expected move in each of the three lists. A pass leaves the key to others, while a
        // swallow uses it up without moving.
        ListMove table, country, notResponse;
    };
    // With the command key, up and down jump to the ends like home and end. The country list
    // swallows the page keys, and the third list swallows the arrows; its function takes no
    // command flag, so the flag makes no difference there.
    const Row rows[] = {
        {ListKey::home, false, ListMove::sideUp, ListMove::sideUp, ListMove::pass},
        {ListKey::up, true, ListMove::sideUp, ListMove::sideUp, ListMove::swallow},
        {ListKey::end, false, ListMove::sideDown, ListMove::sideDown, ListMove::pass},
        {ListKey::down, true, ListMove::sideDown, ListMove::sideDown, ListMove::swallow},
        {ListKey::down, false, ListMove::stepDown, ListMove::stepDown, ListMove::swallow},
        {ListKey::up, false, ListMove::stepUp, ListMove::stepUp, ListMove::swallow},
        {ListKey::pageDown, false, ListMove::pageDown, ListMove::swallow, ListMove::pass},
        {ListKey::pageUp, false, ListMove::pageUp, ListMove::swallow, ListMove::pass},
        {ListKey::enter, false, ListMove::doubleAction, ListMove::doubleAction, ListMove::pass},
        {ListKey::other, false, ListMove::pass, ListMove::pass, ListMove::pass},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.key));
        EXPECT_EQ(cursorMoveTableAction(row.key, row.command), row.table);
        EXPECT_EQ(countryCodeTableAction(row.key, row.command), row.country);
        EXPECT_EQ(notResponseTableAction(row.key), row.notResponse);
    }
    // A step stops at the first and last row instead of wrapping: in a list of five, row 4 stays
    // at 4.
    EXPECT_EQ(nextStepRow(0, 5, false), 0);
    EXPECT_EQ(nextStepRow(4, 5, true), 4);
    // 900 + 200 would be 1100, but the last origin that still fills the view is 1000 - 200 = 800.
    // Going up from 100 would give -100 and stops at 0.
    EXPECT_EQ(nextPageOrigin(1000, 200, 900, true), 800) << "clamped to the scrollable range";
    EXPECT_EQ(nextPageOrigin(1000, 200, 100, false), 0);

    // startRow is good for one call: the first takes 7 over the selection passed in, and the next
    // returns the selection 2.
    CursorMoveState cursor;
    cursor.startRow = 7;
    EXPECT_EQ(cursor.takeCurrentRow(2), 7) << "the chosen country when the list opens";
    EXPECT_EQ(cursor.takeCurrentRow(2), 2) << "then the selection";
}

} // namespace
