/*
 * Decodes the built-in country list, orders it for a language and keeps a default dialling code in
 * the user defaults. Decoding is all or nothing: one bad entry refuses the whole record, and
 * shared() then keeps an empty one. The stored dialling code is handled apart from the list and is
 * not compared with it.
 */
#include "KPLogin/Struct/CountryCodes.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/CountryCodeResource.h"
#include "platform/files/JsonText.h"
#include "platform/files/UserDefaultsFile.h"

#include <nlohmann/json.hpp>

#include <array>

namespace {

constexpr const char* kDefaultKey = "pemra.countryCodes.default";

std::optional<CountryCode> decodeCountry(const nlohmann::json& json)
{
    static constexpr std::array kFields{"countryCodeView", "countryCode",    "countryNameEng",
                                        "countryNameKor",  "countryNameJpn", "countryIconUrl"};
    if (!json.is_object())
        return std::nullopt;
    // All six fields are checked before the conversions below, since operator[] on a const object
    // needs an existing key and the conversion to a string throws on another type.
    for (const char* field : kFields) {
        if (!json.contains(field) || !json[field].is_string())
            return std::nullopt;
    }
    return CountryCode{json["countryCodeView"], json["countryCode"],    json["countryNameEng"],
                       json["countryNameKor"],  json["countryNameJpn"], json["countryIconUrl"]};
}

std::optional<std::vector<CountryCode>> decodeList(const nlohmann::json& json, const char* key)
{
    if (!json.contains(key) || !json[key].is_array())
        return std::nullopt;
    std::vector<CountryCode> list;
    for (const nlohmann::json& entry : json[key]) {
        auto country = decodeCountry(entry);
        if (!country)
            return std::nullopt;
        list.push_back(std::move(*country));
    }
    return list;
}

} // namespace

std::optional<CountryCodes> CountryCodes::decode(const nlohmann::json& json)
{
    if (!json.is_object() || !json.contains("version") || !json["version"].is_string())
        return std::nullopt;
    auto defaults = decodeList(json, "defaultCountryList");
    auto others = decodeList(json, "otherCountryList");
    if (!defaults || !others)
        return std::nullopt;
    return CountryCodes{json["version"], std::move(*defaults), std::move(*others)};
}

const CountryCodes& CountryCodes::shared()
{
    // The initialiser runs once, on the first call, so a failed decode stays the empty record
    // until the process ends.
    static const CountryCodes codes = [] {
        auto decoded = decode(platform::parseJson(kCountryCodeJson));
        if (!decoded) {
            kplog::error("countryCode.json not found or decode error");
            return CountryCodes{};
        }
        return std::move(*decoded);
    }();
    return codes;
}

std::vector<CountryCode> CountryCodes::countryCodeList(Language language) const
{
    static constexpr std::array<const char*, 5> kKorean{"+82", "+81", "+86", "+886", "+1"};
    static constexpr std::array<const char*, 5> kOthers{"+81", "+82", "+86", "+886", "+1"};
    std::vector<CountryCode> list;
    // The outer loop walks the codes, so they give the order, not the resource. A code without a
    // default country is skipped, a default country outside the five codes is left out, and of
    // several sharing a code, such as "+1", the first is taken.
    for (const char* code : language == Language::korean ? kKorean : kOthers) {
        for (const CountryCode& country : defaultCountryList) {
            if (country.countryCodeView == code) {
                list.push_back(country);
                break;
            }
        }
    }
    list.insert(list.end(), otherCountryList.begin(), otherCountryList.end());
    return list;
}

std::string CountryCodes::defaultCountryCodeStr(Language language)
{
    nlohmann::json values;
    // The status of the read is not looked at: while values is still null, find gives end() and
    // the language's default applies.
    platform::UserDefaultsFile::read(values);
    const auto found = values.find(kDefaultKey);
    if (found != values.end() && found->is_string())
        return found->get<std::string>();
    return language == Language::korean ? "+82" : "+81";
}

void CountryCodes::setDefaultCountryCodeStr(const std::string& code)
{
    // Stored empty text would come back from defaultCountryCodeStr, which checks only that the
    // value is a string.
    if (code.empty())
        return;
    const platform::FileStatus status = platform::UserDefaultsFile::update([&code](nlohmann::json& values) {
        values[kDefaultKey] = code;
        return true;
    });
    if (!status)
        kplog::error("[Login] default country code not kept: " + status.message);
}
