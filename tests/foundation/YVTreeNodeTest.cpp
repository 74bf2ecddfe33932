/*
 * Checks YVTreeNode as a map from a key to a shared set of distinct values, following one node
 * through adding, replacing and removing.
 */
#include "app/foundation/YVTreeNode.h"

#include <gtest/gtest.h>

TEST(YVTreeNode, KeepsDistinctValuesPerKey)
{
    YVTreeNode<> node;
    EXPECT_EQ(node.getNodeObjectForKey("parent"), nullptr);

    node.setNodeValue("a", "parent");
    node.setNodeValue("a", "parent");
    node.setNodeValue("b", "parent");
    node.setNodeValue("c", "other");
    ASSERT_NE(node.getNodeObjectForKey("parent"), nullptr);
    EXPECT_EQ(*node.getNodeObjectForKey("parent"), (YVTreeNode<>::ValueSet{"a", "b"}));

    // A set given whole replaces the earlier one, and is kept itself rather than copied.
    auto replacement = std::make_shared<YVTreeNode<>::ValueSet>(YVTreeNode<>::ValueSet{"x"});
    node.setNodeValues(replacement, "parent");
    replacement->insert("y");
    EXPECT_EQ(*node.getNodeObjectForKey("parent"), (YVTreeNode<>::ValueSet{"x", "y"}));
    // A null set is ignored: the key keeps the very same set object, as the pointer comparison
    // shows.
    node.setNodeValues(nullptr, "parent");
    EXPECT_EQ(node.getNodeObjectForKey("parent"), replacement);

    node.removeNodeObjectForKey("parent");
    // Removing an unknown key does nothing, and "other" survives both removals.
    node.removeNodeObjectForKey("missing");
    EXPECT_EQ(node.getNodeObjectForKey("parent"), nullptr);
    EXPECT_NE(node.getNodeObjectForKey("other"), nullptr);
    node.removeAllObjects();
    EXPECT_TRUE(node.nodeColledtion().empty());
}
