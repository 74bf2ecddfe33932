#pragma once

#include "app/synctree/YVCountedBlock.h"

#include <cstddef>
#include <string>
#include <string_view>

// A node's name and resource key in one immutable block with a count of its holders. The node holds its
// current block; a folder that files the node under the very name of the block holds the same block as
// the entry's key, so that name is stored once. A change of name or key makes a new block: a holder of the
// old one keeps what it had. Copies share the block; any thread may copy, read and drop its own copy.
// A key of lowercase hexadecimal digits, as the service gives them, is kept as the bytes they spell (half
// the length) and reads back as the same text.
class YVNodeText
{
public:
    YVNodeText() = default;
    // Nothing (no block) when both are empty.
    static YVNodeText make(std::string_view name, std::string_view key);

    std::string_view name() const;
    std::string key() const;
    // Whether the key is exactly `key`, without making its text.
    bool hasKey(std::string_view key) const;
    bool isSameBlock(const YVNodeText& other) const { return block_.get() == other.block_.get(); }

private:
    struct Block;
    explicit YVNodeText(Block* block) : block_(block) {}
    static void retain(Block* block) noexcept;
    static void release(Block* block) noexcept;

    YVCountedBlock<Block, &retain, &release> block_;
};
