#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One network a domain allows logins from, as the auth service lists it; data for the host only.
struct DomainACL
{
    std::string networkSegment;
    std::uint32_t IPAddress = 0; // host order, first octet in the highest byte; 0 for a single address
    std::uint32_t netmask = 0;   // 0 for a single address
    std::optional<std::string> singleIP;

    bool isSingleIP() const { return singleIP.has_value(); }

    // "a.b.c.d/n" gives a network entry, a text without "/" a single-address entry; anything else none.
    static std::optional<DomainACL> make(std::string_view networkSegment);

    // "networkSegment: %@; IPAddress = 0x%X; netmask = 0x%X"
    std::string description() const;

    bool operator==(const DomainACL&) const = default;
};

// Four dot-separated unsigned 32-bit numbers (other parts dropped) packed into 32 bits; none otherwise.
std::optional<std::uint32_t> IPIntegerValue(std::string_view text);

// The mask of a prefix length: the top n bits set, all of them from 32 on; none for a non-number.
std::optional<std::uint32_t> netmaskIntegerValue(std::string_view text);
