/*
 * A hash table with linear probing over one array whose size is a power of two. assign() files
 * keys and grows the array before it passes half full; find() yields a slot number for rowAt() and
 * claim(). Growing moves entries, so a slot number must not be kept across assign(), reserve() or
 * clear().
 */
#include "app/synctree/build/YVLoadRowIndex.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace {

constexpr std::size_t kLeastCapacity = 16;

std::uint64_t hashOf(std::string_view key)
{
    return std::hash<std::string_view>{}(key);
}

// Room for the count at most half full, so that a lookup ends after a probe or two.
std::size_t capacityFor(std::size_t count)
{
    // For 10 keys, 20 rounds up to 32; for 3, the floor of 16 applies. The power of two lets
    // probing wrap with a mask.
    return std::bit_ceil(std::max(kLeastCapacity, count * 2));
}

} // namespace

void YVLoadRowIndex::reserve(std::size_t count)
{
    if (capacityFor(count) > slots_.size())
        grow(capacityFor(count));
}

void YVLoadRowIndex::assign(std::string_view key, std::size_t row)
{
    // Claimed keys count in filed_ too, as they still occupy slots. With 16 slots, the ninth key
    // gives 18 > 16 and grows the table to 32.
    if ((filed_ + 1) * 2 > slots_.size())
        grow(capacityFor(filed_ + 1));
    const std::uint64_t hash = hashOf(key);
    Entry& entry = slots_[probe(key, hash)];
    if (entry.state == State::Empty) {
        entry = {hash, key.data(), static_cast<std::uint32_t>(key.size()), 0, State::Filed};
        ++filed_;
        ++unclaimed_;
    } else if (entry.state == State::Claimed) {
        entry.state = State::Filed;
        ++unclaimed_;
    }
    // A repeated key replaces the row number but keeps the pointer to the text filed first, so
    // that text must stay alive.
    entry.row = static_cast<std::uint32_t>(row);
}

std::optional<YVLoadRowIndex::Slot> YVLoadRowIndex::find(std::string_view key) const
{
    if (slots_.empty())
        return std::nullopt;
    const Slot slot = probe(key, hashOf(key));
    if (slots_[slot].state != State::Filed)
        return std::nullopt;
    return slot;
}

void YVLoadRowIndex::claim(Slot slot)
{
    // The slot stays taken, so the keys filed after it along the probe are still found.
    if (slots_[slot].state == State::Filed) {
        slots_[slot].state = State::Claimed;
        --unclaimed_;
    }
}

std::vector<std::string_view> YVLoadRowIndex::unclaimedKeys() const
{
    std::vector<std::string_view> keys;
    keys.reserve(unclaimed_);
    for (const auto& entry : slots_)
        if (entry.state == State::Filed)
            keys.push_back(keyOf(entry));
    return keys;
}

void YVLoadRowIndex::clear()
{
    std::vector<Entry>().swap(slots_);
    filed_ = 0;
    unclaimed_ = 0;
}

YVLoadRowIndex::Slot YVLoadRowIndex::probe(std::string_view key, std::uint64_t hash) const
{
    const std::size_t mask = slots_.size() - 1;
    // The loop has no other end than a match or an empty slot, so callers need a table that is not
    // empty and has a free slot.
    for (Slot slot = hash & mask;; slot = (slot + 1) & mask) {
        const Entry& entry = slots_[slot];
        if (entry.state == State::Empty || (entry.hash == hash && keyOf(entry) == key))
            return slot;
    }
}

void YVLoadRowIndex::grow(std::size_t capacity)
{
    std::vector<Entry> old(capacity);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    // Claimed entries move along with their state. The stored hash spares reading the keys again,
    // and since all keys differ, the first empty slot will do.
    for (const auto& entry : old) {
        if (entry.state == State::Empty)
            continue;
        Slot slot = entry.hash & mask;
        while (slots_[slot].state != State::Empty)
            slot = (slot + 1) & mask;
        slots_[slot] = entry;
    }
}
