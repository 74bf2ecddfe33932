/*
 * Parses the text of a network entry into an address and a mask. DomainACL::make splits at "/" and
 * either keeps the whole text as a single address or converts both halves, refusing the entry when
 * one of them gives no number. Failures travel as empty optionals, not as exceptions.
 */
#include "KPLogin/Struct/DomainACL.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace {

std::optional<std::uint32_t> unsignedValue(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    // The number must use up the whole text: "12a" stops at the letter and is refused, as are a
    // sign, a blank or a value beyond 32 bits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        // Empty parts are kept, so "a//b" gives three parts and an empty text gives one. The views
        // point into the caller's text.
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

} // namespace

std::optional<std::uint32_t> IPIntegerValue(std::string_view text)
{
    std::vector<std::uint32_t> numbers;
    for (std::string_view part : split(text, '.')) {
        if (auto number = unsignedValue(part))
            numbers.push_back(*number);
    }
    if (numbers.size() != 4)
        return std::nullopt;
    return (numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3];
}

std::optional<std::uint32_t> netmaskIntegerValue(std::string_view text)
{
    const auto bits = unsignedValue(text);
    if (!bits)
        return std::nullopt;
    // Zero needs its own case, because shifting a 32-bit value by 32 is undefined. A length of 24
    // shifts by 8 and gives 0xFFFFFF00.
    if (*bits == 0)
        return 0u;
    if (*bits >= 32)
        return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - *bits);
}

std::optional<DomainACL> DomainACL::make(std::string_view networkSegment)
{
    const std::vector<std::string_view> parts = split(networkSegment, '/');
    DomainACL acl;
    acl.networkSegment = std::string(networkSegment);
    if (parts.size() == 1) {
        acl.singleIP = acl.networkSegment;
        return acl;
    }
    if (parts.size() != 2)
        return std::nullopt;
    const auto address = IPIntegerValue(parts[0]);
    const auto mask = netmaskIntegerValue(parts[1]);
    if (!address || !mask)
        return std::nullopt;
    acl.IPAddress = *address;
    acl.netmask = *mask;
    return acl;
}

std::string DomainACL::description() const
{
    // With eight hex digits each the text takes 46 characters and the terminator, so it fits.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "; IPAddress = 0x%X; netmask = 0x%X", IPAddress, netmask);
    return "networkSegment: " + networkSegment + numbers;
}
