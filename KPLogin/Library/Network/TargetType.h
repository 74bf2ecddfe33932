#pragma once

#include <string_view>

// The service flavour the host runs as.
enum class TargetType : unsigned char { kaltoPemra, pemra, calveropemra, calveropemraGov };

// "kaltoPemra", "pemra", "calveropemra", "calveropemraGov": names the per-flavour stored values.
std::string_view rawValue(TargetType type);

// Reads a service code, not the raw value: "pemra" -> kaltoPemra, "qob" -> pemra, "calveropemra" ->
// calveropemra, "calveropemra_gov" -> calveropemraGov, anything else -> kaltoPemra.
TargetType targetTypeFromRawValue(std::string_view serviceCode);

// "KALTO PEMRA", "PEMRA" or "CALVERO PEMRA", for texts.
std::string_view productName(TargetType type);

// The brand token of the user agent; empty for pemra, which uses the short form.
std::string_view userAgentBrand(TargetType type);

inline bool isPemra(TargetType type)
{
    return rawValue(type) == "pemra";
}
