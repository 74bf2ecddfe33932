#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

// A folder's children of one kind by resource key: for each child with a key, its slot in the child table
// beside 32 bits of the key's hash, in an open-addressing table (linear probing, at most 7 of 8 places
// used) of 8 bytes a place. Several children may have one key; a lookup walks the slots whose hash bits
// match and the caller compares the keys. Not synchronised: the folder guards it with the table's mutex.
class YVChildKeyIndex
{
public:
    void clear()
    {
        if (size_ > 0)
            std::fill_n(places_.get(), capacity_, Place{});
        size_ = 0;
    }

    void add(std::size_t keyHash, std::size_t slot)
    {
        if ((size_ + 1) * 8 > capacity_ * 7)
            grow();
        put(Place{static_cast<std::uint32_t>(slot) + 1, fold(keyHash)});
        ++size_;
    }

    // Calls visit(slot) for each child slot stored with these hash bits until it answers true.
    template <typename Visit> void forEachMatch(std::size_t keyHash, Visit&& visit) const
    {
        if (size_ == 0)
            return;
        const std::uint32_t bits = fold(keyHash);
        for (std::size_t at = bits & (capacity_ - 1); places_[at].slotPlusOne != 0; at = (at + 1) & (capacity_ - 1))
            if (places_[at].hashBits == bits && visit(std::size_t(places_[at].slotPlusOne - 1)))
                return;
    }

private:
    struct Place
    {
        std::uint32_t slotPlusOne = 0; // 0: free
        std::uint32_t hashBits = 0;
    };
    static constexpr std::size_t kFirstCapacity = 8;

    static std::uint32_t fold(std::size_t hash)
    {
        return static_cast<std::uint32_t>(hash ^ (std::uint64_t(hash) >> 32));
    }

    void put(Place place)
    {
        std::size_t at = place.hashBits & (capacity_ - 1);
        while (places_[at].slotPlusOne != 0)
            at = (at + 1) & (capacity_ - 1);
        places_[at] = place;
    }

    void grow()
    {
        auto old = std::move(places_);
        const std::size_t oldCapacity = capacity_;
        capacity_ = capacity_ ? capacity_ * 2 : kFirstCapacity;
        places_ = std::make_unique<Place[]>(capacity_);
        for (std::size_t at = 0; at < oldCapacity; ++at)
            if (old[at].slotPlusOne != 0)
                put(old[at]);
    }

    std::unique_ptr<Place[]> places_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};
