/*
 * Translates a service flavour to its fixed texts by table index, and a service code back to its
 * flavour by searching the same table.
 */
#include "KPLogin/Library/Network/TargetType.h"

#include <array>

namespace {

struct TargetNames
{
    std::string_view raw;
    std::string_view serviceCode;
    std::string_view product;
    std::string_view brand;
};

// The rows must stand in the order of the TargetType enumerators, because namesOf uses the
// enumerator's number as the index: calveropemra is 2 and reads the third row.
constexpr std::array<TargetNames, 4> kTargets{{
    {"kaltoPemra", "pemra", "KALTO PEMRA", "KaltoPemra"},
    {"pemra", "qob", "PEMRA", ""},
    {"calveropemra", "calveropemra", "CALVERO PEMRA", "CalveroPemra"},
    {"calveropemraGov", "calveropemra_gov", "CALVERO PEMRA", "GovCalveroPemra"},
}};

const TargetNames& namesOf(TargetType type)
{
    return kTargets[static_cast<std::size_t>(type)];
}

} // namespace

std::string_view rawValue(TargetType type)
{
    return namesOf(type).raw;
}

TargetType targetTypeFromRawValue(std::string_view serviceCode)
{
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
        if (kTargets[i].serviceCode == serviceCode)
            return static_cast<TargetType>(i);
    }
    return TargetType::kaltoPemra;
}

std::string_view productName(TargetType type)
{
    return namesOf(type).product;
}

std::string_view userAgentBrand(TargetType type)
{
    return namesOf(type).brand;
}
