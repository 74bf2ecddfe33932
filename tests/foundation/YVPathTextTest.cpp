/*
 * Checks how slash-separated path text is split into components, joined, and cut back to its
 * parent or last name, with the edge cases of root, empty text and trailing slashes.
 */
#include "app/foundation/YVPathText.h"

#include <gtest/gtest.h>

namespace {

using Components = std::vector<std::string>;

TEST(YVPathTextTest, ComponentsJoinsAndParents)
{
    EXPECT_EQ(YVPathText::pathComponents(""), Components{});
    EXPECT_EQ(YVPathText::pathComponents("/"), Components{"/"});
    // A leading and a trailing slash each become a component "/", while the doubled slash in
    // "a//b" below adds no empty one.
    EXPECT_EQ(YVPathText::pathComponents("/a/b/"), (Components{"/", "a", "b", "/"}));
    EXPECT_EQ(YVPathText::pathComponents("a//b"), (Components{"a", "b"}));
    EXPECT_EQ(YVPathText::pathComponents("Team/"), (Components{"Team", "/"}));

    EXPECT_EQ(YVPathText::appendingPathComponent("/S", "x"), "/S/x");
    EXPECT_EQ(YVPathText::appendingPathComponent("/S/", "x"), "/S/x");
    EXPECT_EQ(YVPathText::appendingPathComponent("/", "x"), "/x");
    EXPECT_EQ(YVPathText::appendingPathComponent("", "x"), "x");

    EXPECT_EQ(YVPathText::lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(YVPathText::lastPathComponent("/"), "/");
    EXPECT_EQ(YVPathText::lastPathComponent("b"), "b");

    EXPECT_EQ(YVPathText::deletingLastPathComponent("/a/b"), "/a");
    // The trailing slash is not what gets deleted: "b" goes with it, as for "/a/b".
    EXPECT_EQ(YVPathText::deletingLastPathComponent("/a/b/"), "/a");
    EXPECT_EQ(YVPathText::deletingLastPathComponent("/a"), "/");
    EXPECT_EQ(YVPathText::deletingLastPathComponent("a"), "");
    EXPECT_EQ(YVPathText::deletingLastPathComponent("/"), "/");
}

} // namespace
