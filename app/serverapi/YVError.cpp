/*
 * Reads one user-information entry as text, taking a stored std::string or non-null C string and
 * giving empty text otherwise.
 */
#include "app/serverapi/YVError.h"

std::string YVError::userInfoText(const std::string& key) const
{
    const auto found = userInfo.find(key);
    if (found == userInfo.end())
        return {};
    if (const auto* text = std::any_cast<std::string>(&found->second))
        return *text;
    if (const auto* chars = std::any_cast<const char*>(&found->second))
        return *chars ? *chars : "";
    return {};
}
