/*
 * Checks small helpers that do not depend on each other: colours from hex texts and numbers, XPath
 * lookups in XML, and observers that end with their owner. The first two are run through tables of
 * inputs and expected results. The observer test posts to a notification center of its own and
 * counts the calls, then repeats this with a dispatch queue to see where the block runs.
 */
#include "app/foundation/YVColorAddtions.h"
#include "app/foundation/YVNotificationObservers.h"
#include "app/foundation/YVXMLNode.h"
#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// Blanks and a "0x" prefix are skipped, then hex digits are read up to the first other character.
// The lowest 24 bits give red, green and blue, each divided by 255: "336699" starts with 0x33 =
// 51, and 51 / 255 = 0.2.
TEST(YVColorAddtions, HexTextsAndNumbers)
{
    const YVColor red{1, 0, 0, 1};
    const struct
    {
        const char* text;
        YVColor color;
    } cases[] = {
        {"0xFF0000", red},
        {"FF0000", red},
        {"ff0000", red},
        {"  0Xff0000", red},
        {"#FF0000", {0, 0, 0, 1}}, // a leading "#" reads nothing: black
        {"", {0, 0, 0, 1}},
        {"00FF00 and more", {0, 1, 0, 1}},
        {"0000FFzz", {0, 0, 1, 1}},
        {"336699", {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}},
        {"0x", {0, 0, 0, 1}},
        {"AAFF0000", red},                  // above 24 bits is not a channel
        {"123456789ABCDEF0", {1, 1, 1, 1}}, // wider than 32 bits saturates
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVColorAddtions::colorWithHexColorString(c.text), c.color) << c.text;
    EXPECT_EQ(YVColorAddtions::colorWithHexColorString("0xFF0000", 0.5), (YVColor{1, 0, 0, 0.5}));
    EXPECT_EQ(YVColorAddtions::colorWithHex(0xFF0000), red);
    EXPECT_EQ(YVColorAddtions::colorWithHex(0x0000FF, 0.25), (YVColor{0, 0, 1, 0.25}));

    // The values differ from run to run, so only the range can be checked: 0 is allowed, 1 is not.
    const YVColor any = YVColorAddtions::random();
    for (double channel : {any.red, any.green, any.blue})
        EXPECT_TRUE(channel >= 0 && channel < 1) << channel;
    EXPECT_EQ(any.alpha, 1);
}

TEST(YVXMLNode, TheLastNodeOfTheSelection)
{
    const auto root = YVXMLNode::nodeWithXMLString(
        "<answer><file name='a'>one</file><file name='b'>two</file><size>3</size></answer>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), "answer");

    const struct
    {
        const char* path;
        const char* value; // nullptr: no node
    } cases[] = {
        {"//file", "two"},  // the last of several
        {"file[1]", "one"}, // relative to the node
        {"/answer/size", "3"},
        {"//file/@name", "b"}, // attributes are nodes too
        {"//file/text()", "two"},
        {"//missing", nullptr},
        {"count(//file)", nullptr}, // a number, not a node set
        {"//file[", nullptr},       // not XPath
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto node = root->nodeForXPath(c.path);
        // Comparing optionals keeps "no node" apart from a node whose text is empty.
        EXPECT_EQ(node ? std::optional<std::string>(node->stringValue()) : std::nullopt,
                  c.value ? std::optional<std::string>(c.value) : std::nullopt)
            << c.path;
    }

    // A node keeps its document alive; relative paths start from it.
    std::optional<YVXMLNode> second;
    {
        const auto document = YVXMLNode::nodeWithXMLString("<a><b><c>x</c></b><c>y</c></a>");
        second = document->nodeForXPath("b");
    }
    ASSERT_TRUE(second);
    // The answer "x" shows that the search starts at "b"; from "a" the same path would find "y".
    EXPECT_EQ(second->nodeForXPath("c")->stringValue(), "x");

    for (const char* bad : {"", "<a>", "not xml", "<a></b>"})
        EXPECT_FALSE(YVXMLNode::nodeWithXMLString(bad)) << bad;
    // Entities are not expanded, so an external one cannot pull in a local file.
    const auto entity = YVXMLNode::nodeWithXMLString(
        "<?xml version='1.0'?><!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>");
    ASSERT_TRUE(entity);
    // Lines of the passwd file begin with a user name and a colon, so "root:" in the text would
    // mean that the file had been read.
    EXPECT_EQ(entity->stringValue().find("root:"), std::string::npos);
}

TEST(YVNotificationObservers, RemovesByNameOrAllAndWhenTheOwnerGoes)
{
    platform::NotificationCenter center;
    int first = 0;
    int second = 0;
    {
        // The inner scope sets the owner's lifetime; the center outlives it, so posts after the
        // scope show what is left behind.
        YVNotificationObservers observers(center);
        observers.observerNotificationName("YVFirst", [&](const platform::Notification&) { ++first; });
        observers.observerNotificationName("YVFirst", [&](const platform::Notification&) { ++first; });
        observers.observerNotificationName("YVSecond", [&](const platform::Notification&) { ++second; });
        center.post("YVFirst");
        center.post("YVSecond");
        EXPECT_EQ(first, 2);
        EXPECT_EQ(second, 1);

        observers.removeNotificationWithName("YVFirst");
        center.post("YVFirst");
        center.post("YVSecond");
        EXPECT_EQ(first, 2) << "both registrations of the name end";
        EXPECT_EQ(second, 2);

        observers.removeNotifications();
        center.post("YVSecond");
        EXPECT_EQ(second, 2);

        // Everything was removed just above, so a live registration is needed here; without it the
        // check after the scope would prove nothing.
        observers.observerNotificationName("YVSecond", [&](const platform::Notification&) { ++second; });
    }
    center.post("YVSecond");
    EXPECT_EQ(second, 2) << "nothing outlives the owner";

    // A block on a queue runs there.
    auto queue = platform::DispatchQueue::create("yv.test.observers");
    // Atomic because the block writes it on the queue while the test thread reads it.
    std::atomic<bool> onQueue{false};
    YVNotificationObservers observers(center);
    observers.observerNotificationName("YVQueued", queue,
                                       [&](const platform::Notification&) { onQueue = queue->isCurrent(); });
    center.post("YVQueued");
    // The empty block lines up behind the posted one, so when sync returns the flag has been set.
    // Without it the check could run too early.
    queue->sync([] {});
    EXPECT_TRUE(onQueue);
}
