/*
 * Fills a file's lock record from a JSON object, reading the flag leniently and the other fields
 * through YVAnswer. The user detail is built last because it depends on the flag.
 */
#include "app/serverapi/YVFileLockDetailInfo.h"

#include "app/serverapi/YVAnswer.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace {

// The boolean reading of a value: true, a non-zero number, or a text starting with Y, T or a digit 1-9.
bool boolValue(const nlohmann::json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (!value.is_string())
        return false;
    for (const char c : value.get_ref<const std::string&>()) {
        // Blanks, signs and zeros are skipped until a deciding character: " -05" is true because
        // of the 5, while "0", "" and "no" are false.
        if (std::isspace(static_cast<unsigned char>(c)) || c == '0' || c == '+' || c == '-')
            continue;
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

} // namespace

YVFileLockDetailInfo::YVFileLockDetailInfo(const nlohmann::json& dictionary)
{
    if (!dictionary.is_object())
        return;
    if (const auto locked = dictionary.find("isLocked"); locked != dictionary.end())
        isLocked = boolValue(*locked);
    lockUserId = YVAnswer::text(dictionary, "lockUserId");
    resourceName = YVAnswer::text(dictionary, "resourceName");
    if (const auto date = dictionary.find("lockDate"); date != dictionary.end())
        lockDate = static_cast<double>(YVAnswer::integerValue(*date));
    // An unlocked record keeps no detail even when one was sent; a locked one without "userDetail"
    // gets a detail built from null JSON.
    if (isLocked) {
        const auto detail = dictionary.find("userDetail");
        userDetail = YVUserLockDetailInfo(detail != dictionary.end() ? *detail : nlohmann::json());
    }
}
