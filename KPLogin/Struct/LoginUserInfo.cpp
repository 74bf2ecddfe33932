/*
 * Reads a user record from a JSON dictionary and writes one back. The helpers turn a missing or
 * wrongly typed value into a default, so one bad field does not cost the rest of the record. The
 * ACL list takes the longest way: it comes as an array or as JSON text, percent-encoded or plain,
 * and its entries then go through DomainACL::make. rawValue writes the segment texts the entries
 * were made from, not the parsed numbers.
 */
#include "KPLogin/Struct/LoginUserInfo.h"

#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

std::int64_t integerOf(const nlohmann::json& dictionary, const char* key)
{
    const auto found = dictionary.find(key);
    if (found == dictionary.end())
        return 0;
    if (found->is_string()) {
        const std::string& text = found->get_ref<const std::string&>();
        std::int64_t value = 0;
        // The number must use up the whole text: "42" gives 42, while "42a" or a value beyond 64
        // bits gives 0.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size())
            return value;
        return 0;
    }
    // A JSON number written with a fraction, such as 7.0, is not an integer here and reads as 0.
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    return 0;
}

bool flagOf(const nlohmann::json& dictionary, const char* key)
{
    const auto found = dictionary.find(key);
    if (found == dictionary.end())
        return false;
    if (found->is_string()) {
        std::string text = found->get<std::string>();
        // The case of the text does not matter, so "y" and "true" count as well. The parameter is
        // unsigned char because toupper is undefined for negative values other than EOF.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
        return text == "Y" || text == "TRUE" || text == "1";
    }
    return found->is_boolean() && found->get<bool>();
}

std::optional<std::vector<std::string>> textList(const std::optional<nlohmann::json>& value)
{
    if (!value || !value->is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const nlohmann::json& entry : *value) {
        // One entry that is no text refuses the whole list, which lets aclEntries tell an unusable
        // reading from an empty list and try the next one.
        if (!entry.is_string())
            return std::nullopt;
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

std::vector<std::string> aclEntries(const nlohmann::json& dictionary)
{
    const auto found = dictionary.find("domainAclList");
    if (found == dictionary.end())
        return {};
    if (found->is_string()) {
        const std::string& text = found->get_ref<const std::string&>();
        if (auto decoded = removingPercentEncoding(text)) {
            if (auto list = textList(jsonValue(*decoded)))
                return *list;
        }
        return textList(jsonValue(text)).value_or(std::vector<std::string>{});
    }
    return textList(*found).value_or(std::vector<std::string>{});
}

} // namespace

LoginUserInfo LoginUserInfo::make(std::int64_t userNo, std::int64_t domainId, std::int64_t tenantId,
                                  std::optional<std::string> email, bool isUseDomainAcl,
                                  std::vector<DomainACL> domainAclList)
{
    return {std::max<std::int64_t>(userNo, 0), domainId,       tenantId,
            email.value_or(std::string()),     isUseDomainAcl, std::move(domainAclList)};
}

std::optional<LoginUserInfo> LoginUserInfo::fromDictionary(const nlohmann::json& dictionary)
{
    LoginUserInfo info;
    // Input that is no object gives the record with its default values, not an empty optional.
    if (!dictionary.is_object())
        return info;
    info.userNo = integerOf(dictionary, "userIdNo");
    info.domainId = integerOf(dictionary, "domainId");
    info.tenantId = integerOf(dictionary, "tenantId");
    const auto email = dictionary.find("email");
    if (email != dictionary.end() && email->is_string())
        info.email = email->get<std::string>();
    info.isUseDomainAcl = flagOf(dictionary, "useDomainAclYn");
    for (const std::string& entry : aclEntries(dictionary)) {
        // An entry that make refuses is skipped, and the others keep their order.
        if (auto acl = DomainACL::make(entry))
            info.domainAclList.push_back(std::move(*acl));
    }
    return info;
}

nlohmann::json LoginUserInfo::rawValue() const
{
    nlohmann::json segments = nlohmann::json::array();
    for (const DomainACL& acl : domainAclList)
        segments.push_back(acl.networkSegment);
    return {{"userIdNo", userNo},
            {"domainId", domainId},
            {"tenantId", tenantId},
            {"email", email},
            {"useDomainAclYn", isUseDomainAcl ? "Y" : "N"},
            {"domainAclList", std::move(segments)}};
}
