#pragma once

#include "app/synctree/YVNodeText.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

// The children of one kind of a folder, by key: an open-addressing table (linear probing, at most 4 of 5
// slots used) of the child and its key, with no allocation per child. The key is a text block whose name is
// the key; for a child filed under its own name that is the child's own block, so the name is stored once.
// Not synchronised: the folder guards each table with its mutex.
template <typename Node> class YVChildTable
{
public:
    struct Entry
    {
        YVNodeText key;
        std::shared_ptr<Node> node;
    };

    std::size_t size() const { return size_; }
    // Counts the times entries moved to other slots (growth, a removal, clear): slot numbers taken
    // before stay right while it is unchanged.
    std::uint64_t moves() const { return moves_; }

    // The slot of the entry of `key`, or nothing.
    std::optional<std::size_t> find(std::string_view key) const
    {
        if (size_ == 0)
            return std::nullopt;
        for (std::size_t slot = home(key);; slot = next(slot)) {
            if (!slots_[slot].node)
                return std::nullopt;
            if (slots_[slot].key.name() == key)
                return slot;
        }
    }
    const Entry& at(std::size_t slot) const { return slots_[slot]; }
    std::shared_ptr<Node> nodeFor(std::string_view key) const
    {
        const auto slot = find(key);
        return slot ? slots_[*slot].node : nullptr;
    }

    // Stores the node under the key unless an entry of that key exists (which stays). The slot of the
    // key's entry and whether the node was stored.
    std::pair<std::size_t, bool> tryEmplace(YVNodeText key, std::shared_ptr<Node> node)
    {
        if (const auto slot = find(key.name()))
            return {*slot, false};
        return {insertNew(std::move(key), std::move(node)), true};
    }
    // Stores the node under the key, replacing any entry; answers the node replaced (the caller releases it).
    std::shared_ptr<Node> assign(YVNodeText key, std::shared_ptr<Node> node)
    {
        if (const auto slot = find(key.name())) {
            slots_[*slot].key = std::move(key);
            return std::exchange(slots_[*slot].node, std::move(node));
        }
        insertNew(std::move(key), std::move(node));
        return nullptr;
    }
    // Takes the entry of `key` out; nothing when there is none.
    std::optional<Entry> extract(std::string_view key)
    {
        const auto slot = find(key);
        if (!slot)
            return std::nullopt;
        Entry taken = std::move(slots_[*slot]);
        removeAt(*slot);
        return taken;
    }
    // Gives the entry of the node a key block with the same name (a copy of the node's new block).
    void replaceKeyBlock(std::size_t slot, YVNodeText key) { slots_[slot].key = std::move(key); }

    template <typename Visit> void forEach(Visit&& visit) const
    {
        for (std::size_t slot = 0; slot < capacity_; ++slot)
            if (slots_[slot].node)
                visit(slot, slots_[slot]);
    }
    void swap(YVChildTable& other) noexcept
    {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
        ++moves_;
        ++other.moves_;
    }

private:
    static constexpr std::size_t kFirstCapacity = 4;

    std::size_t home(std::string_view key) const { return std::hash<std::string_view>()(key) & (capacity_ - 1); }
    std::size_t next(std::size_t slot) const { return (slot + 1) & (capacity_ - 1); }

    std::size_t insertNew(YVNodeText key, std::shared_ptr<Node> node)
    {
        if ((size_ + 1) * 5 > capacity_ * 4)
            grow();
        std::size_t slot = home(key.name());
        while (slots_[slot].node)
            slot = next(slot);
        slots_[slot] = Entry{std::move(key), std::move(node)};
        ++size_;
        return slot;
    }

    void grow()
    {
        auto old = std::move(slots_);
        const std::size_t oldCapacity = capacity_;
        capacity_ = capacity_ ? capacity_ * 2 : kFirstCapacity;
        slots_ = std::make_unique<Entry[]>(capacity_);
        for (std::size_t slot = 0; slot < oldCapacity; ++slot) {
            if (!old[slot].node)
                continue;
            std::size_t to = home(old[slot].key.name());
            while (slots_[to].node)
                to = next(to);
            slots_[to] = std::move(old[slot]);
        }
        ++moves_;
    }

    // Empties the slot and moves up the entries of the run after it whose probe passed it, so that every
    // entry stays reachable from its home slot.
    void removeAt(std::size_t hole)
    {
        slots_[hole] = Entry{};
        --size_;
        for (std::size_t slot = next(hole); slots_[slot].node; slot = next(slot)) {
            const std::size_t wanted = home(slots_[slot].key.name());
            // Stays when its home lies cyclically in (hole, slot].
            const bool staysPut = hole <= slot ? (hole < wanted && wanted <= slot) : (hole < wanted || wanted <= slot);
            if (staysPut)
                continue;
            slots_[hole] = std::move(slots_[slot]);
            slots_[slot] = Entry{};
            hole = slot;
        }
        ++moves_;
    }

    std::unique_ptr<Entry[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::uint64_t moves_ = 0;
};
