/*
 * Builds error values and reads their texts back. The factories that take texts or JSON send them
 * through makeUserInfo, which turns an empty object into a null pointer, so hasUserInfo and the
 * equality operator can recognise missing information from the pointer alone. The readers look
 * keys up in the shared object and fall back to an empty or a generic text.
 */
#include "app/foundation/YVError.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace {

std::shared_ptr<const nlohmann::json> makeUserInfo(nlohmann::json info)
{
    if (!info.is_object() || info.empty())
        return nullptr;
    return std::make_shared<const nlohmann::json>(std::move(info));
}

} // namespace

YVError YVError::errorWithDomain(std::string_view domain, std::int64_t code)
{
    return YVError{std::string(domain), code, nullptr};
}

YVError YVError::errorWithDomain(std::string_view domain, std::int64_t code, std::string_view description)
{
    nlohmann::json info = nlohmann::json::object();
    info[std::string(YVLocalizedDescriptionKey)] = std::string(description);
    return YVError{std::string(domain), code, makeUserInfo(std::move(info))};
}

YVError YVError::errorWithDomain(std::string_view domain, std::int64_t code, std::string_view description,
                                 std::string_view reason)
{
    nlohmann::json info = nlohmann::json::object();
    info[std::string(YVLocalizedDescriptionKey)] = std::string(description);
    info[std::string(YVLocalizedFailureReasonErrorKey)] = std::string(reason);
    return YVError{std::string(domain), code, makeUserInfo(std::move(info))};
}

YVError YVError::errorWithPOSIXCode(std::int32_t code)
{
    return errorWithDomain(YVPOSIXErrorDomain, code);
}

YVError YVError::errorWithUserInfo(std::string_view domain, std::int64_t code, const nlohmann::json& userInfo)
{
    return YVError{std::string(domain), code, makeUserInfo(userInfo)};
}

std::string YVError::userInfoString(std::string_view key) const
{
    if (!userInfo)
        return {};
    const auto it = userInfo->find(key);
    // A value of another type, such as a number, reads as empty; without this check get would
    // throw.
    if (it == userInfo->end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string YVError::localizedDescription() const
{
    // The key's presence decides, so the generic text appears only without it: code 2 in the POSIX
    // domain then ends in "(NSPOSIXErrorDomain error 2.)".
    if (userInfo && userInfo->contains(YVLocalizedDescriptionKey))
        return userInfoString(YVLocalizedDescriptionKey);
    return fmt::format("The operation couldn't be completed. ({} error {}.)", domain, code);
}

std::string YVError::localizedFailureReason() const
{
    return userInfoString(YVLocalizedFailureReasonErrorKey);
}

std::string YVError::description() const
{
    std::string text = fmt::format("Error Domain={} Code={}", domain, code);
    if (userInfo && userInfo->contains(YVLocalizedDescriptionKey))
        text += fmt::format(" \"{}\"", userInfoString(YVLocalizedDescriptionKey));
    return text;
}

bool operator==(const YVError& a, const YVError& b)
{
    if (a.domain != b.domain || a.code != b.code || a.hasUserInfo() != b.hasUserInfo())
        return false;
    // The check above leaves both pointers set or both null, so b's may be dereferenced once a's
    // is known to be set. The contents are compared, so errors built separately can be equal.
    return !a.userInfo || *a.userInfo == *b.userInfo;
}
