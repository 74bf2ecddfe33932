// The table a folder keeps its children in, against a plain map doing the same steps: stores, replacements,
// removals (which move later entries of a probe run back) and growth, with many names sharing slots.

#include "app/synctree/YVChildKeyIndex.h"
#include "app/synctree/YVChildTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

namespace {

struct Item
{
    int id = 0;
};

using Table = YVChildTable<Item>;

void expectSame(const Table& table, const std::map<std::string, std::shared_ptr<Item>>& model)
{
    ASSERT_EQ(table.size(), model.size());
    for (const auto& [key, item] : model)
        EXPECT_EQ(table.nodeFor(key), item) << key;
    std::size_t visited = 0;
    table.forEach([&](std::size_t slot, const Table::Entry& entry) {
        ++visited;
        EXPECT_EQ(&table.at(slot), &entry);
        const auto found = model.find(std::string(entry.key.name()));
        ASSERT_NE(found, model.end()) << entry.key.name();
        EXPECT_EQ(found->second, entry.node);
    });
    EXPECT_EQ(visited, model.size());
}

TEST(ChildTableTest, FollowsAMapThroughRandomStoresReplacementsAndRemovals)
{
    std::mt19937 random(47);
    Table table;
    std::map<std::string, std::shared_ptr<Item>> model;
    for (int step = 0; step < 20000; ++step) {
        // Few names, so runs of probes form and removals in them move entries.
        const std::string key = "n" + std::to_string(random() % 97);
        auto item = std::make_shared<Item>(Item{step});
        switch (random() % 4) {
        case 0: {
            const auto [slot, stored] = table.tryEmplace(YVNodeText::make(key, {}), item);
            EXPECT_EQ(stored, model.emplace(key, item).second);
            EXPECT_EQ(table.at(slot).node, model.at(key));
            break;
        }
        case 1: {
            auto& held = model[key];
            EXPECT_EQ(table.assign(YVNodeText::make(key, {}), item), held);
            held = item;
            break;
        }
        default: {
            const auto taken = table.extract(key);
            const auto found = model.find(key);
            ASSERT_EQ(taken.has_value(), found != model.end());
            if (taken) {
                EXPECT_EQ(taken->node, found->second);
                EXPECT_EQ(taken->key.name(), key);
                model.erase(found);
            }
        }
        }
        if (step % 500 == 0)
            expectSame(table, model);
    }
    expectSame(table, model);

    Table other;
    other.swap(table);
    expectSame(other, model);
    expectSame(table, {});
    EXPECT_FALSE(table.find("n1"));
}

TEST(ChildTableTest, AnEntrySharesTheKeyBlockItWasGiven)
{
    Table table;
    const auto texts = YVNodeText::make("a.txt", "rk-1");
    table.tryEmplace(texts, std::make_shared<Item>());
    const auto slot = table.find("a.txt");
    ASSERT_TRUE(slot);
    EXPECT_TRUE(table.at(*slot).key.isSameBlock(texts));
    EXPECT_FALSE(table.find("rk-1")); // the key part of the block is no name
    EXPECT_FALSE(table.find("a.tx"));
}

// The index by resource key hands back every slot stored under a hash, through its growth and after a clear.
TEST(ChildTableTest, KeyIndexFindsEverySlotOfAHash)
{
    YVChildKeyIndex index;
    std::map<std::size_t, std::set<std::size_t>> model;
    const auto expectSlots = [&] {
        for (const auto& [hash, slots] : model) {
            std::set<std::size_t> seen;
            index.forEachMatch(hash, [&](std::size_t slot) { return !seen.insert(slot).second; });
            EXPECT_EQ(seen, slots) << hash;
        }
    };
    for (std::size_t slot = 0; slot < 5000; ++slot) {
        const std::size_t hash = (slot % 1700) * 0x9E3779B1u; // several slots share a hash
        index.add(hash, slot);
        model[hash].insert(slot);
    }
    expectSlots();
    bool visited = false;
    index.forEachMatch(12345, [&](std::size_t) { return visited = true; });
    EXPECT_FALSE(visited);

    index.clear();
    model.clear();
    index.forEachMatch(0, [&](std::size_t) { return visited = true; });
    EXPECT_FALSE(visited);
    index.add(7, 3);
    model[7].insert(3);
    expectSlots();
}

} // namespace
