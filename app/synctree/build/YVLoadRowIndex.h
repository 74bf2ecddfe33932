#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The rows of one local load by path key, as places in the load's list. Each item the scan meets claims
// its row; what stays unclaimed at the end are rows without an item. The keys are views of texts the
// load keeps. One flat table without a node per key: a restart looks every item up once and claims it.
class YVLoadRowIndex
{
public:
    using Slot = std::size_t;

    void reserve(std::size_t count);
    // Files the row under the key; of several rows with one key the one filed last stays.
    void assign(std::string_view key, std::size_t row);
    // The slot of the unclaimed row under the key; none when there is none or it was claimed.
    std::optional<Slot> find(std::string_view key) const;
    std::size_t rowAt(Slot slot) const { return slots_[slot].row; }
    // The row belongs to an item now: it is no longer found, nor counted, nor among the leftovers.
    void claim(Slot slot);

    // The unclaimed rows.
    std::size_t size() const { return unclaimed_; }
    std::vector<std::string_view> unclaimedKeys() const;
    void clear();

private:
    enum class State : std::uint8_t { Empty, Filed, Claimed };
    struct Entry
    {
        std::uint64_t hash = 0;
        const char* key = nullptr;
        std::uint32_t keySize = 0;
        std::uint32_t row = 0;
        State state = State::Empty;
    };

    std::string_view keyOf(const Entry& entry) const { return {entry.key, entry.keySize}; }
    // The slot holding the key, or the empty slot where it would go.
    Slot probe(std::string_view key, std::uint64_t hash) const;
    void grow(std::size_t capacity);

    std::vector<Entry> slots_;
    std::size_t filed_ = 0;
    std::size_t unclaimed_ = 0;
};
