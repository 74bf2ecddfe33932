#pragma once

#include "KPLogin/Struct/Language.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

// One country of the phone-number country picker.
struct CountryCode
{
    std::string countryCodeView; // the dialling code as shown, "+82"
    std::string countryCode;
    std::string countryNameEng;
    std::string countryNameKor;
    std::string countryNameJpn;
    std::string countryIconUrl;

    bool operator==(const CountryCode&) const = default;
};

// The country list the login form offers, from the framework's built-in "countryCode.json".
struct CountryCodes
{
    std::string version;
    std::vector<CountryCode> defaultCountryList;
    std::vector<CountryCode> otherCountryList;

    // None when a required key or field is missing.
    static std::optional<CountryCodes> decode(const nlohmann::json& json);
    // The record loaded once per process; the empty record (and an error line) when the resource does not decode.
    static const CountryCodes& shared();

    // The default countries in the order of the language's dialling codes, then all others.
    std::vector<CountryCode> countryCodeList(Language language) const;

    // The stored default dialling code ("pemra.countryCodes.default" in the host's user defaults), else "+82"
    // for korean and "+81" for the other languages.
    static std::string defaultCountryCodeStr(Language language);
    // Empty text is ignored.
    static void setDefaultCountryCodeStr(const std::string& code);
};
